# Cross-building for 64-bit Windows with Debian's mingw-w64 toolchain, posix-thread variant (its
# libstdc++ has std::thread and std::mutex, which GoogleTest and the stand-ins use).
# cmake/windows.cmake adds the rest: static runtimes, import libraries, and wine as the emulator
# that runs the built programs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(OMBRELUXA_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${OMBRELUXA_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${OMBRELUXA_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${OMBRELUXA_MINGW_TRIPLE}-windres)
set(CMAKE_DLLTOOL ${OMBRELUXA_MINGW_TRIPLE}-dlltool)
set(CMAKE_OBJDUMP ${OMBRELUXA_MINGW_TRIPLE}-objdump)

# Libraries and headers come from the cross sysroot only; programs (cmake, wine) from the build
# machine.
set(CMAKE_FIND_ROOT_PATH /usr/${OMBRELUXA_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
