# Imported targets for the Debian packages the program is built on. Only what
# some library of the program links is looked for here; the test and
# benchmark packages are found where those are configured (cmake/zlm.cmake,
# bench/CMakeLists.txt).
if(WIN32)
  # Only the cross-built libraries' pkg-config files (scripts/win-deps),
  # never the Linux ones.
  set(ENV{PKG_CONFIG_LIBDIR} ${ZLM_WIN_ROOT}/lib/pkgconfig)
  set(ENV{PKG_CONFIG_PATH} "")
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
  set(OPENSSL_USE_STATIC_LIBS ON)
  # Static libraries only (mingw's platform files also take the .dll.a of a
  # DLL, and Debian's mingw zlib comes as both): the program needs no DLL
  # beside it.
  set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
  set(ZLIB_USE_STATIC_LIBS ON)
  set(OPENSSL_ROOT_DIR ${ZLM_WIN_ROOT})
endif()
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(PNG REQUIRED)
find_package(ZLIB REQUIRED)
find_package(CURL REQUIRED)
if(WIN32)
  # Static libcrypto draws on Windows' sockets, certificates and BCrypt
  # random bytes; the libraries built statically mark their headers so.
  set_property(TARGET OpenSSL::Crypto APPEND PROPERTY INTERFACE_LINK_LIBRARIES ws2_32 crypt32 bcrypt)
  add_compile_definitions(ZIP_STATIC XML_STATIC UTF8PROC_STATIC LIBDEFLATE_STATIC CURL_STATICLIB)
endif()

pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(EXPAT REQUIRED IMPORTED_TARGET expat)
pkg_check_modules(QRENCODE REQUIRED IMPORTED_TARGET libqrencode)
pkg_check_modules(LIBDEFLATE REQUIRED IMPORTED_TARGET libdeflate)

# Asio and Beast, header-only: the HTTP transport.
find_package(Boost 1.74 REQUIRED)
add_library(zlm_dep_boost INTERFACE)
target_link_libraries(zlm_dep_boost INTERFACE Boost::headers Threads::Threads)
if(WIN32)
  target_link_libraries(zlm_dep_boost INTERFACE ws2_32 mswsock)
endif()
target_compile_definitions(zlm_dep_boost INTERFACE BOOST_ASIO_NO_DEPRECATED BOOST_BEAST_USE_STD_STRING_VIEW)

add_library(zlm_dep_stb INTERFACE)
if(WIN32)
  target_include_directories(zlm_dep_stb SYSTEM INTERFACE ${ZLM_WIN_ROOT}/include/stb)
else()
  target_include_directories(zlm_dep_stb SYSTEM INTERFACE /usr/include/stb)
endif()

# libcups for the Linux spooler (Debian ships no pkg-config file for it);
# Windows prints through its own spooler.
add_library(zlm_dep_cups INTERFACE)
if(WIN32)
  return()
endif()
find_path(ZLM_CUPS_INCLUDE cups/cups.h REQUIRED)
find_library(ZLM_CUPS_LIB cups REQUIRED)
target_include_directories(zlm_dep_cups SYSTEM INTERFACE ${ZLM_CUPS_INCLUDE})
target_link_libraries(zlm_dep_cups INTERFACE ${ZLM_CUPS_LIB})
