# Cross-building for Windows with mingw-w64 (the -posix toolchains, whose libstdc++ has
# std::thread). Included by the two per-target toolchain files, which set
# TAVIK_MINGW_TRIPLE first. The programs and tests run on Linux under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${TAVIK_MINGW_PROCESSOR})

set(CMAKE_C_COMPILER ${TAVIK_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TAVIK_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TAVIK_MINGW_TRIPLE}-windres)
set(TAVIK_DLLTOOL ${TAVIK_MINGW_TRIPLE}-dlltool)

# Libraries for the target: the toolchain's own folder (zlib from libz-mingw-w64-dev) and,
# when given, a prefix of dependencies built for this target (libpng).
set(CMAKE_FIND_ROOT_PATH /usr/${TAVIK_MINGW_TRIPLE})
if(DEFINED ENV{TAVIK_WINDOWS_DEPS})
  set(TAVIK_WINDOWS_DEPS $ENV{TAVIK_WINDOWS_DEPS} CACHE PATH "Prefix of dependencies built for this target")
endif()
if(TAVIK_WINDOWS_DEPS)
  list(PREPEND CMAKE_FIND_ROOT_PATH ${TAVIK_WINDOWS_DEPS})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Static libraries before import libraries, so that the programs need no DLL but tipc.dll
# (FindZLIB takes its own order: it is told).
set(CMAKE_FIND_LIBRARY_SUFFIXES .a .dll.a .lib)
set(ZLIB_USE_STATIC_LIBS ON)

# The C and C++ runtimes and winpthread linked in: tavik.exe and tipc.dll run from a bare
# folder on any Windows.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

find_program(TAVIK_WINE NAMES wine)
if(TAVIK_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TAVIK_WINE})
endif()
