# Cross build for 64-bit Windows with Debian's mingw-w64 (posix threads, so
# std::thread and std::mutex work), tested under wine:
#   cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TALLOW_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TALLOW_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TALLOW_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${TALLOW_MINGW_TRIPLET}-windres)

# Libraries come from the target's root (zlib of libz-mingw-w64-dev) and
# from the libraries the build makes for the target in its own folder
# (build-win/deps); programs from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${TALLOW_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ZLIB_USE_STATIC_LIBS ON)
# pkg-config looks at the target's libraries only (none of the host's USB
# or FUSE libraries).
set(ENV{PKG_CONFIG_LIBDIR} /usr/${TALLOW_MINGW_TRIPLET}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# Everything linked statically: the programs, modules and tests run without
# the compiler's DLLs (libstdc++, libgcc, winpthread) beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Test discovery and ctest run the target's programs under wine, in a wine
# prefix of the build folder unless WINEPREFIX names one.
find_program(TALLOW_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(TALLOW_WINE)
  if(DEFINED ENV{WINEPREFIX})
    set(TALLOW_WINEPREFIX $ENV{WINEPREFIX})
  else()
    set(TALLOW_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
  endif()
  set(CMAKE_CROSSCOMPILING_EMULATOR env WINEPREFIX=${TALLOW_WINEPREFIX} WINEDEBUG=-all ${TALLOW_WINE})
endif()
