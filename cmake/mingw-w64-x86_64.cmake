# Toolchain file: x86_64 Windows with mingw-w64 (see mingw-w64.cmake).
set(TAVIK_MINGW_TRIPLE x86_64-w64-mingw32)
set(TAVIK_MINGW_PROCESSOR AMD64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
