# Toolchain file: i686 Windows with mingw-w64 (see mingw-w64.cmake).
set(TAVIK_MINGW_TRIPLE i686-w64-mingw32)
set(TAVIK_MINGW_PROCESSOR X86)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
