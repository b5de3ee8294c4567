# Cross-builds the Windows program with Debian's mingw-w64 compiler (POSIX
# threads, for std::thread and std::mutex) against the libraries that
# scripts/win-deps builds into ZLM_WIN_ROOT. The test programs run through
# Wine (CMAKE_CROSSCOMPILING_EMULATOR).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_VERSION 10)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)
set(CMAKE_ASM_COMPILER ${triple}-gcc-posix)

if(NOT ZLM_WIN_ROOT)
  if(DEFINED ENV{ZLM_WIN_CACHE})
    set(ZLM_WIN_ROOT $ENV{ZLM_WIN_CACHE}/root)
  else()
    set(ZLM_WIN_ROOT $ENV{HOME}/.cache/zelmora-win/root)
  endif()
endif()
set(ZLM_WIN_ROOT ${ZLM_WIN_ROOT} CACHE PATH "The libraries built by scripts/win-deps")
# Carried into try_compile projects too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZLM_WIN_ROOT)

set(CMAKE_FIND_ROOT_PATH ${ZLM_WIN_ROOT} /usr/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Static libraries only: CMake's Windows-GNU platform file, read after this
# one, puts .dll.a first among the library suffixes (a suffix list set here
# is lost), so cmake/deps.cmake sets the suffix and asks FindZLIB for the
# static zlib (Debian's mingw zlib has zlib1.dll's import library beside
# libz.a).

# Windows 10's API; wide-character Win32 calls by default; windows.h without
# its min/max macros and rarely used parts; localtime_r and gmtime_r from
# mingw's time.h.
set(win_flags "-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00 -DUNICODE -D_UNICODE -DNOMINMAX -DWIN32_LEAN_AND_MEAN")
string(APPEND win_flags " -D_POSIX_THREAD_SAFE_FUNCTIONS=200112L")
set(CMAKE_C_FLAGS_INIT "${win_flags}")
set(CMAKE_CXX_FLAGS_INIT "${win_flags}")
# One file: the C and C++ runtimes and winpthread linked in, no DLL beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# The test programs run under Wine, in a prefix of their own.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run)
