# Cross-build for 32-bit Windows with Debian's MinGW-w64. Compiled only here: this
# machine cannot run 32-bit Windows code, so no emulator is set.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(VIVUVE_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
