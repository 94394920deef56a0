# The libraries the Windows build needs that Debian has no mingw-w64 package
# of, built for the target once per build folder into <build>/deps/prefix
# (a later configure finds them there and builds nothing):
#   GoogleTest from the sources of Debian's googletest package
#   libpng and libjpeg from Debian's source packages (apt-get source
#   libpng1.6 libjpeg-turbo; the deb-src entry is added by
#   scripts/install-deps)
# zlib comes from libz-mingw-w64-dev.

set(TALLOW_WIN_DEPS ${CMAKE_BINARY_DIR}/deps)
set(_prefix ${TALLOW_WIN_DEPS}/prefix)
file(MAKE_DIRECTORY ${TALLOW_WIN_DEPS}/src ${_prefix})
# The libraries' builds have folders of their own: a toolchain given
# relative to the source tree is handed on as a full path.
get_filename_component(_toolchain ${CMAKE_TOOLCHAIN_FILE} ABSOLUTE BASE_DIR ${CMAKE_SOURCE_DIR})

# _win_dep(NAME SOURCE_DIR ARGS ...): configure, build and install one
# library with this build's toolchain, unless its stamp says it is done.
function(_win_dep name source)
  set(stamp ${TALLOW_WIN_DEPS}/${name}.done)
  if(EXISTS ${stamp})
    return()
  endif()
  message(STATUS "Building ${name} for the target (once per build folder)")
  set(bin ${TALLOW_WIN_DEPS}/build-${name})
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${source} -B ${bin} -G ${CMAKE_GENERATOR}
            -DCMAKE_TOOLCHAIN_FILE=${_toolchain} -DCMAKE_BUILD_TYPE=Release
            -DCMAKE_INSTALL_PREFIX=${_prefix} -DCMAKE_PREFIX_PATH=${_prefix} -DBUILD_SHARED_LIBS=OFF ${ARGN}
    OUTPUT_FILE ${TALLOW_WIN_DEPS}/${name}.log ERROR_FILE ${TALLOW_WIN_DEPS}/${name}.log
    RESULT_VARIABLE rc)
  if(rc EQUAL 0)
    execute_process(COMMAND ${CMAKE_COMMAND} --build ${bin} --target install
                    OUTPUT_FILE ${TALLOW_WIN_DEPS}/${name}.log ERROR_FILE ${TALLOW_WIN_DEPS}/${name}.log
                    RESULT_VARIABLE rc)
  endif()
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "Building ${name} for the target failed; see ${TALLOW_WIN_DEPS}/${name}.log")
  endif()
  file(TOUCH ${stamp})
endfunction()

# GoogleTest, without gmock (no test uses it).
if(TALLOW_TESTS)
  set(TALLOW_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources (Debian package googletest)")
  if(NOT EXISTS ${TALLOW_GOOGLETEST_SOURCE}/CMakeLists.txt)
    message(FATAL_ERROR "No GoogleTest sources in ${TALLOW_GOOGLETEST_SOURCE}: run scripts/install-deps")
  endif()
  _win_dep(googletest ${TALLOW_GOOGLETEST_SOURCE} -DBUILD_GMOCK=OFF)
endif()

# _win_source(OUT PACKAGE): the unpacked Debian source package PACKAGE in
# <build>/deps/src, fetched with apt-get source the first time.
function(_win_source out package)
  file(GLOB found LIST_DIRECTORIES true ${TALLOW_WIN_DEPS}/src/${package}-*)
  if(NOT found)
    message(STATUS "Fetching the source package ${package} (apt-get source)")
    execute_process(COMMAND apt-get source -qq ${package} WORKING_DIRECTORY ${TALLOW_WIN_DEPS}/src
                    OUTPUT_FILE ${TALLOW_WIN_DEPS}/apt-source-${package}.log
                    ERROR_FILE ${TALLOW_WIN_DEPS}/apt-source-${package}.log RESULT_VARIABLE rc)
    file(GLOB found LIST_DIRECTORIES true ${TALLOW_WIN_DEPS}/src/${package}-*)
    if(NOT rc EQUAL 0 OR NOT found)
      message(FATAL_ERROR "apt-get source ${package} failed (see ${TALLOW_WIN_DEPS}/apt-source-${package}.log): "
                          "it needs a deb-src entry and dpkg-dev, which scripts/install-deps sets up")
    endif()
  endif()
  list(FILTER found EXCLUDE REGEX "\\.(dsc|tar\\..*)$")
  list(GET found 0 found)
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# libpng and libjpeg from the Debian source packages, with Debian's patches.
_win_source(_png_source libpng1.6)
_win_dep(libpng ${_png_source} -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_EXECUTABLES=OFF -DPNG_TESTS=OFF
         -Dld-version-script=OFF)
_win_source(_jpeg_source libjpeg-turbo)
_win_dep(libjpeg ${_jpeg_source} -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF)

list(APPEND CMAKE_FIND_ROOT_PATH ${_prefix})
list(APPEND CMAKE_PREFIX_PATH ${_prefix})
