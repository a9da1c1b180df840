# Cross-building the Windows module and programs on Debian with MinGW-w64.
#
#   cmake -S win -B build-win -G Ninja --toolchain cmake/mingw-w64-x86_64.cmake
#
# The posix flavour of the compiler, because the win32 flavour's libstdc++ has no
# std::thread or std::mutex. Every binary carries its C and C++ runtime (and winpthreads)
# statically, so the module needs nothing beside Windows' own DLLs and cannot clash with
# another runtime that the host process already loaded.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QUILLFRAME_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QUILLFRAME_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUILLFRAME_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${QUILLFRAME_MINGW_TRIPLET}-windres)

# Libraries and headers come from the MinGW-w64 tree only: the build machine's own
# /usr/include and /usr/lib are for Linux and must never leak in. Debian's header-only
# libraries are brought in one folder at a time by win/CMakeLists.txt.
set(CMAKE_FIND_ROOT_PATH /usr/${QUILLFRAME_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(_quillframe_static_runtime "-static -static-libgcc -static-libstdc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_quillframe_static_runtime}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${_quillframe_static_runtime}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${_quillframe_static_runtime}")

# Windows programs run under Wine on this machine: test discovery and ctest go through it.
find_program(QUILLFRAME_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(QUILLFRAME_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${QUILLFRAME_WINE})
endif()
