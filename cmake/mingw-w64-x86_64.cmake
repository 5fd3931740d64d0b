# Cross-build for 64-bit Windows with Debian's MinGW-w64; CTest runs the programs under
# Wine.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VIVUVE_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)

find_program(VIVUVE_WINE NAMES wine wine64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${VIVUVE_WINE})
