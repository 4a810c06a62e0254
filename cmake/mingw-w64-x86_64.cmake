# Cross compiling for 64-bit Windows with Debian's MinGW-w64 (gcc, posix threads).
# scripts/windows passes this file to the cross Qt's qt-cmake as the toolchain it chain-loads;
# the cross Qt then adds its own prefix to the search paths.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VESK_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER   ${VESK_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VESK_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER  ${VESK_MINGW_TRIPLE}-windres)
set(CMAKE_AR     /usr/bin/${VESK_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB /usr/bin/${VESK_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")
# Target headers and libraries (zlib from libz-mingw-w64-dev) live under the triple's folder;
# programs (moc and the other host tools) come from the build machine.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${VESK_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
