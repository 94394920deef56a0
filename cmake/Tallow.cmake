# One function per kind of target.

set(TALLOW_WARNINGS -Wall -Wextra)
if(TALLOW_WERROR)
  list(APPEND TALLOW_WARNINGS -Werror)
endif()

if(TALLOW_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

if(TALLOW_FUZZ)
  # Coverage instrumentation for everything; the fuzz targets add the driver.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

function(tallow_warnings target)
  target_compile_options(${target} PRIVATE ${TALLOW_WARNINGS})
endfunction()

# tallow_library(name SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# Public headers live in <folder>/include/<name>/.
function(tallow_library name)
  cmake_parse_arguments(A "" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_link_libraries(${name} PUBLIC ${A_PUBLIC_LIBS} PRIVATE ${A_PRIVATE_LIBS})
  tallow_warnings(${name})
endfunction()

# tallow_test(name SOURCES ... LIBS ... [LABELS label])
# One label only: the discovered tests take properties as name/value pairs,
# so a second label would be read as a property name.
function(tallow_test name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} testsupport GTest::gtest GTest::gtest_main Threads::Threads)
  tallow_warnings(${name})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${A_LABELS}" TIMEOUT 300
    ENVIRONMENT "TALLOW_TEST_DATA=${CMAKE_SOURCE_DIR}/tests/data"
    ENVIRONMENT_MODIFICATION "TALLOW_BUILD_DIR=set:${CMAKE_BINARY_DIR}")
endfunction()

# tallow_qt_test(name SOURCES ... LIBS ... [LABELS label]): a Qt Test
# program, one ctest test, on the offscreen platform.
function(tallow_qt_test name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  set_target_properties(${name} PROPERTIES AUTOMOC ON RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${A_LIBS} testsupport Qt6::Test)
  tallow_warnings(${name})
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS "${A_LABELS}" TIMEOUT 120
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;TALLOW_TEST_DATA=${CMAKE_SOURCE_DIR}/tests/data;TALLOW_BUILD_DIR=${CMAKE_BINARY_DIR}")
endfunction()

# tallow_benchmark(name SOURCES ... LIBS ...)
function(tallow_benchmark name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT TARGET benchmark::benchmark)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} benchmark::benchmark Threads::Threads)
  tallow_warnings(${name})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()

# tallow_fuzzer(name SOURCES ... LIBS ...)
function(tallow_fuzzer name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  if(TARGET fuzzers)
    add_dependencies(fuzzers ${name})
  endif()
endfunction()

# tallow_fuzzers(LIBS ...): one fuzz target per <subject>_fuzz.cpp (or .c)
# of the calling folder <area>, named <area>_<subject>_fuzz; scripts/fuzz
# seeds it from fuzz/corpus/<area>_<subject>_fuzz.
function(tallow_fuzzers)
  cmake_parse_arguments(A "" "" "LIBS" ${ARGN})
  get_filename_component(area ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_fuzz.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*_fuzz.c)
  foreach(src ${sources})
    get_filename_component(subject ${src} NAME_WE)
    tallow_fuzzer(${area}_${subject} SOURCES ${src} LIBS ${A_LIBS})
  endforeach()
endfunction()

# tallow_module(name [TEST] SOURCES ... LIBS ...): a conversion module, a
# shared object with the nine exports, built next to the program. TEST: a
# module for the tests, built into tests/modules and never installed.
function(tallow_module name)
  cmake_parse_arguments(A "TEST" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} MODULE ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  set(_dir ${CMAKE_BINARY_DIR}/modules)
  if(A_TEST)
    set(_dir ${CMAKE_BINARY_DIR}/tests/modules)
  endif()
  set_target_properties(${name} PROPERTIES PREFIX "" C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden LIBRARY_OUTPUT_DIRECTORY ${_dir})
  tallow_warnings(${name})
  if(NOT A_TEST)
    install(TARGETS ${name} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/tallowmere/modules)
  endif()
endfunction()

find_package(Threads REQUIRED)
if(TALLOW_TESTS)
  include(GoogleTest)
endif()
if(TALLOW_BENCH)
  find_package(benchmark QUIET)
endif()
