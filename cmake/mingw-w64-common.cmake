# What both MinGW-w64 cross-builds share; the toolchain file of each sets
# CMAKE_SYSTEM_PROCESSOR and VIVUVE_MINGW_TRIPLE first. The posix thread model is used:
# the win32 model has no std::mutex. Programs are linked statically, so they need no
# MinGW runtime DLLs.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${VIVUVE_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VIVUVE_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VIVUVE_MINGW_TRIPLE}-windres)

# The MinGW root, and every prefix given in CMAKE_PREFIX_PATH as it is (a cross-built Qt,
# for example): the find modes below look only inside these roots.
set(CMAKE_FIND_ROOT_PATH /usr/${VIVUVE_MINGW_TRIPLE} ${CMAKE_PREFIX_PATH})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
