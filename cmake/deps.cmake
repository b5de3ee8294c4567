# Imported targets for the Debian packages the program is built on. Only what
# some library links is looked for; the test and benchmark packages are found
# where those are configured (cmake/zlm.cmake, bench/CMakeLists.txt).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(nlohmann_json 3 REQUIRED)

pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)

add_library(zlm_dep_httplib INTERFACE)
target_compile_definitions(zlm_dep_httplib INTERFACE CPPHTTPLIB_OPENSSL_SUPPORT)
# The Debian package ships the implementation as a shared library.
find_library(ZLM_HTTPLIB_LIB cpp-httplib REQUIRED)
target_link_libraries(zlm_dep_httplib INTERFACE ${ZLM_HTTPLIB_LIB} OpenSSL::SSL OpenSSL::Crypto Threads::Threads)
