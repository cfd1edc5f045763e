# Cross build for 64-bit Windows with Debian's mingw-w64 (posix thread model, which std::thread
# and std::mutex need). Use:
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#         -DTAVIK_WINDOWS_DEPS="$(bash scripts/build-windows-deps.sh --print-prefix)"
# TAVIK_WINDOWS_DEPS is the prefix scripts/build-windows-deps.sh fills with static ICU, expat,
# libzip, zlib and simdjson (the environment variable of that name works as well).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TAVIK_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TAVIK_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TAVIK_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${TAVIK_MINGW_TRIPLET}-windres)
set(CMAKE_AR ${TAVIK_MINGW_TRIPLET}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${TAVIK_MINGW_TRIPLET}-ranlib CACHE FILEPATH "")

if(NOT TAVIK_WINDOWS_DEPS AND DEFINED ENV{TAVIK_WINDOWS_DEPS})
  set(TAVIK_WINDOWS_DEPS "$ENV{TAVIK_WINDOWS_DEPS}")
endif()
# try_compile projects read this file again, without the cache: hand the prefix on to them.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TAVIK_WINDOWS_DEPS)

# Libraries, headers and CMake packages only from the cross sysroot and the prefix of the
# libraries built from Debian's sources; programs (the build's own tools) from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${TAVIK_MINGW_TRIPLET})
if(TAVIK_WINDOWS_DEPS)
  list(APPEND CMAKE_FIND_ROOT_PATH "${TAVIK_WINDOWS_DEPS}")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Only the static archives are built; a stray import library must not win.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)

# pkg-config, if used, looks only at the prefix: the host's .pc files describe Linux libraries.
if(TAVIK_WINDOWS_DEPS)
  set(ENV{PKG_CONFIG_LIBDIR} "${TAVIK_WINDOWS_DEPS}/lib/pkgconfig")
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
endif()

# The .exe runs on a bare Windows 10/11: the C++ runtime, libgcc and winpthread go into it,
# so it needs no DLL beyond the system's own.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Cross-built test programs run under Wine (Debian's wine64), e.g. from ctest.
find_program(TAVIK_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(TAVIK_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TAVIK_WINE64})
endif()
