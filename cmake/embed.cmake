# zlm_embed(<target> <prefix> <dir> [<prefix> <dir>]... [DEPENDS <file>...])
# Builds every file under each folder into the static library <target>, read at
# run time through zlm::core::embedded(). The bytes are pulled in by the
# assembler's .incbin, so tens of megabytes cost no compile time. The table is
# written at build time (cmake/embed_table.cmake): a folder made by an earlier
# build step names its stamp file after DEPENDS, and the table is written
# again whenever that step runs.
function(zlm_embed target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "DEPENDS")
  set(args ${arg_UNPARSED_ARGUMENTS})
  set(pairs "")
  set(deps ${arg_DEPENDS} ${CMAKE_SOURCE_DIR}/cmake/embed_table.cmake)
  list(LENGTH args count)
  set(i 0)
  while(i LESS count)
    list(GET args ${i} prefix)
    math(EXPR j "${i} + 1")
    list(GET args ${j} dir)
    math(EXPR i "${i} + 2")
    list(APPEND pairs "${prefix}" "${dir}")
    # Source folders are known now: a file added or removed configures again.
    # A folder the build writes is followed through its step's stamp instead.
    string(FIND "${dir}/" "${CMAKE_BINARY_DIR}/" inBuild)
    if(IS_DIRECTORY ${dir} AND NOT inBuild EQUAL 0)
      file(GLOB_RECURSE files CONFIGURE_DEPENDS LIST_DIRECTORIES false ${dir}/*)
      list(APPEND deps ${files})
    endif()
  endwhile()
  string(REPLACE ";" "|" pairs "${pairs}")
  set(format elf)
  if(WIN32)
    set(format coff)
  endif()
  set(out ${CMAKE_BINARY_DIR}/embed)
  file(MAKE_DIRECTORY ${out})
  add_custom_command(
    OUTPUT ${out}/${target}.S ${out}/${target}.cpp
    COMMAND ${CMAKE_COMMAND} -DOUT=${out} -DNAME=${target} -DPAIRS=${pairs} -DFORMAT=${format} -P ${CMAKE_SOURCE_DIR}/cmake/embed_table.cmake
    DEPENDS ${deps}
    COMMENT "Writing the table of files built into the program"
    VERBATIM)
  add_library(${target} STATIC ${out}/${target}.S ${out}/${target}.cpp
    ${CMAKE_SOURCE_DIR}/src/core/embedded_tree.cpp)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC zlm_core)
endfunction()
