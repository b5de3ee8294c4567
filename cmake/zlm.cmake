# Unity builds: the sources of one library or test program are compiled a
# batch at a time as one translation unit, so the templates they share
# (nlohmann's JSON above all, GoogleTest's assertions) are instantiated and
# compiled once per batch instead of once per file; that halves the CPU time
# of a build. Names at file scope (anonymous namespaces, static functions)
# must therefore be unique within a folder. ZLM_UNITY=OFF compiles file by
# file, which is quicker when editing one file over and over.
option(ZLM_UNITY "Compile each library and test program in batches of files" ON)
set(ZLM_UNITY_BATCH 8 CACHE STRING "Files per translation unit of a unity build")
# The test programs are compiled without optimisation, so most of a batch's
# time is the parse of GoogleTest, nlohmann's JSON and the folder's headers,
# paid once however many files share it. An optimised library batch instead
# costs more than its halves did (the stock library's 16 files: 255 s under
# the sanitizers in one batch, 242 s in two), so the two sizes are apart.
set(ZLM_TEST_UNITY_BATCH "" CACHE STRING "Files per translation unit of a test program's unity build (empty: ZLM_UNITY_BATCH)")

# zlm_unity(<target> [<files per batch>])
function(zlm_unity target)
  set(batch ${ZLM_UNITY_BATCH})
  if(ARGC GREATER 1 AND ARGV1)
    set(batch ${ARGV1})
  endif()
  if(ZLM_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${batch})
    # A .cpp included into a batch counts, for GCC, as a header: a class of
    # its own holding a type of its anonymous namespace would be reported as
    # a header's fault, which it is not.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
  endif()
endfunction()

# The system a library's own seams are built for: src/<folder>/win/*.cpp on
# Windows, src/<folder>/posix/*.cpp elsewhere, beside the folder's shared
# sources. Domain code calls the seam's header and never asks which.
if(WIN32)
  set(ZLM_OS win)
else()
  set(ZLM_OS posix)
endif()

# zlm_library(<folder> [DEPS <zlm folders or targets>...] [PRIVATE <targets>...] [EXCLUDE <files>...])
# Builds src/<folder>/*.cpp and src/<folder>/<ZLM_OS>/*.cpp into the static
# library zlm_<folder>.
# A name in DEPS that is a folder of ours links zlm_<name>; anything else links as given.
function(zlm_library folder)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE;EXCLUDE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${folder}/*.cpp
       ${CMAKE_SOURCE_DIR}/src/${folder}/${ZLM_OS}/*.cpp)
  foreach(ex IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM sources ${CMAKE_SOURCE_DIR}/src/${folder}/${ex})
  endforeach()
  add_library(zlm_${folder} STATIC ${sources})
  zlm_unity(zlm_${folder})
  # Each library publishes only its own folder: "#include "<folder>/x.h""
  # resolves through a link in an include root of its own, so a header of a
  # library that is not declared as a dependency is not found.
  set(root ${CMAKE_BINARY_DIR}/include/${folder})
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${folder} ${root}/${folder} SYMBOLIC)
  target_include_directories(zlm_${folder} PUBLIC ${root})
  foreach(dep IN LISTS ARG_DEPS)
    if(IS_DIRECTORY ${CMAKE_SOURCE_DIR}/src/${dep})
      target_link_libraries(zlm_${folder} PUBLIC zlm_${dep})
    else()
      target_link_libraries(zlm_${folder} PUBLIC ${dep})
    endif()
  endforeach()
  foreach(dep IN LISTS ARG_PRIVATE)
    if(IS_DIRECTORY ${CMAKE_SOURCE_DIR}/src/${dep})
      target_link_libraries(zlm_${folder} PRIVATE zlm_${dep})
    else()
      target_link_libraries(zlm_${folder} PRIVATE ${dep})
    endif()
  endforeach()
endfunction()

# What every test program shares. Test code is compiled without optimisation
# and with line tables: it is glue around the libraries (which keep the build
# type's), optimising it took half of all build time, and line tables name
# the file and line of a failure's backtrace and of a sanitizer's report
# (full debug information cost a tenth more of the compile time).
function(zlm_test_setup)
  find_package(GTest REQUIRED)
  # Under the sanitizers a freed block waits in a quarantine so a later use
  # of it is caught. The default 256 MiB made each process fault in and clear
  # pages far more than it ran; 64 MiB still holds the blocks of many
  # thousand later frees. Every test takes it, and the programs they start.
  set(ZLM_SANITIZER_ENV "" PARENT_SCOPE)
  if(ZLM_SANITIZE)
    set(ZLM_SANITIZER_ENV "ASAN_OPTIONS=quarantine_size_mb=64" PARENT_SCOPE)
  endif()
  add_library(zlm_test_options INTERFACE)
  target_compile_options(zlm_test_options INTERFACE -O0 -g1)
  # Under the sanitizers the test code is checked for all but uses of a
  # variable after its scope: GoogleTest's assertions make thousands of
  # short-lived temporaries, whose checks took a quarter of the tests'
  # compile time. The libraries keep that check.
  if(ZLM_SANITIZE)
    target_compile_options(zlm_test_options INTERFACE -fno-sanitize-address-use-after-scope)
  endif()
  target_compile_definitions(zlm_test_options INTERFACE
    ZLM_SOURCE_DIR="${CMAKE_SOURCE_DIR}" ZLM_BINARY_DIR="${CMAKE_BINARY_DIR}")
  target_link_libraries(zlm_test_options INTERFACE GTest::gtest GTest::gmock GTest::gtest_main)
  # Every test program but the end-to-end ones, which start the program.
  add_custom_target(unit_tests)
endfunction()

# The headers every test batch parses, GoogleTest's and nlohmann's JSON above
# all, are parsed once for all the test programs: a precompiled header made
# for the first test program, which the others reuse (their options are the
# same; GCC refuses a header made under other ones, and -Winvalid-pch makes
# that an error). It spared each batch about a tenth of its compile time.
# Only in unity builds: a build file by file (ZLM_UNITY=OFF, as
# scripts/compile-alone uses) must see each file's own includes.
set(ZLM_TEST_PCH_HEADERS <gtest/gtest.h> <nlohmann/json.hpp> <algorithm> <atomic> <chrono>
    <filesystem> <fstream> <functional> <map> <memory> <mutex> <optional> <random> <set>
    <string> <thread> <vector>)
function(zlm_test_pch target)
  if(NOT ZLM_UNITY)
    return()
  endif()
  get_property(host GLOBAL PROPERTY ZLM_TEST_PCH_HOST)
  if(host)
    target_precompile_headers(${target} REUSE_FROM ${host})
  else()
    target_precompile_headers(${target} PRIVATE ${ZLM_TEST_PCH_HEADERS})
    set_property(GLOBAL PROPERTY ZLM_TEST_PCH_HOST ${target})
  endif()
endfunction()

# One test binary per folder: tests/<folder>/*.cpp linked with zlm_<folder>,
# and tests/<folder>/<ZLM_OS>/*.cpp: the tests of what one system alone has
# (permission bits, fork, CUPS on POSIX).
# A tests/<folder>/deps.cmake may set ZLM_TEST_DEPS to link more,
# ZLM_TEST_SOURCES to compile shared test files (tests/support) in, and
# ZLM_TEST_SHARDS to run a long test program in that many parts, and
# ZLM_TEST_HELPERS to name programs of its own the tests start: each is built
# before the tests, which find it by the path ZLM_<NAME IN CAPITALS>.
function(zlm_test_folder folder)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${folder}/*.cpp
       ${CMAKE_SOURCE_DIR}/tests/${folder}/${ZLM_OS}/*.cpp)
  if(NOT sources)
    return()
  endif()
  set(ZLM_TEST_DEPS "")
  set(ZLM_TEST_SOURCES "")
  set(ZLM_TEST_SHARDS 1)
  set(ZLM_TEST_HELPERS "")
  if(EXISTS ${CMAKE_SOURCE_DIR}/tests/${folder}/deps.cmake)
    include(${CMAKE_SOURCE_DIR}/tests/${folder}/deps.cmake)
  endif()
  add_executable(test_${folder} ${sources} ${ZLM_TEST_SOURCES})
  zlm_unity(test_${folder} ${ZLM_TEST_UNITY_BATCH})
  # A system's own tests share names with the folder's others: each is
  # compiled alone.
  file(GLOB os_sources ${CMAKE_SOURCE_DIR}/tests/${folder}/${ZLM_OS}/*.cpp)
  if(os_sources)
    set_source_files_properties(${os_sources} TARGET_DIRECTORY test_${folder} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
  target_include_directories(test_${folder} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  zlm_test_pch(test_${folder})
  foreach(helper IN LISTS ZLM_TEST_HELPERS)
    add_dependencies(test_${folder} ${helper})
    string(TOUPPER ${helper} name)
    target_compile_definitions(test_${folder} PRIVATE ZLM_${name}="$<TARGET_FILE:${helper}>")
  endforeach()
  if(TARGET zlm_${folder})
    target_link_libraries(test_${folder} PRIVATE zlm_${folder})
  endif()
  foreach(dep IN LISTS ZLM_TEST_DEPS)
    if(IS_DIRECTORY ${CMAKE_SOURCE_DIR}/src/${dep})
      target_link_libraries(test_${folder} PRIVATE zlm_${dep})
    else()
      target_link_libraries(test_${folder} PRIVATE ${dep})
    endif()
  endforeach()
  target_link_libraries(test_${folder} PRIVATE zlm_embedded zlm_test_options)
  if(WIN32)
    target_link_libraries(test_${folder} PRIVATE zlm_manifest)
  endif()
  # The end-to-end tests start the program once per test, as ctest runs them.
  # The time limit only catches a hang: a busy two-core machine running the
  # unit programs beside them can take minutes over a restore or a kill.
  if(folder STREQUAL "e2e")
    gtest_discover_tests(test_${folder} TEST_PREFIX "${folder}." DISCOVERY_TIMEOUT 60
                         PROPERTIES TIMEOUT 600 ENVIRONMENT "${ZLM_SANITIZER_ENV}")
    return()
  endif()
  add_dependencies(unit_tests test_${folder})
  # A unit test program runs whole, or in ZLM_TEST_SHARDS parts (gtest's
  # sharding) where it runs long, instead of once per test: starting a
  # process per test cost more than the tests themselves, six times more
  # under the sanitizers. One test: ./test_<folder> --gtest_filter=Suite.Name
  set(env ${ZLM_SANITIZER_ENV})
  # Under Wine some tests stay out, each named with its reason.
  if(WIN32)
    include(${CMAKE_SOURCE_DIR}/tests/win/left_out.cmake)
    list(JOIN ZLM_WINE_LEFT_OUT ":" left_out)
    list(APPEND env "GTEST_FILTER=-${left_out}")
  endif()
  list(LENGTH sources files)
  math(EXPR cost "${files} / ${ZLM_TEST_SHARDS} + 1")
  math(EXPR last "${ZLM_TEST_SHARDS} - 1")
  foreach(shard RANGE ${last})
    set(name ${folder})
    set(shard_env ${env})
    if(ZLM_TEST_SHARDS GREATER 1)
      set(name ${folder}.${shard})
      list(APPEND shard_env "GTEST_TOTAL_SHARDS=${ZLM_TEST_SHARDS}" "GTEST_SHARD_INDEX=${shard}")
    endif()
    add_test(NAME ${name} COMMAND test_${folder})
    # On a first run ctest knows no times: the programs of most files go first.
    set_tests_properties(${name} PROPERTIES TIMEOUT 900 COST ${cost} ENVIRONMENT "${shard_env}")
  endforeach()
endfunction()
