# Cross-build for 64-bit Windows with Debian's MinGW-w64 (posix thread model: the
# win32 model has no std::mutex). Programs are linked statically, so Wine needs no
# MinGW runtime DLLs; CTest runs them under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VIVUVE_MINGW_TRIPLE x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${VIVUVE_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VIVUVE_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VIVUVE_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${VIVUVE_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

find_program(VIVUVE_WINE NAMES wine wine64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${VIVUVE_WINE})
