# Build helpers shared by every module, test and benchmark folder.

set(QUENZA_WARNINGS -Wall -Wextra -Wpedantic -Wshadow=local -Wnon-virtual-dtor
    -Wno-unused-parameter)

# mold links the large Qt/WebEngine test programs in a fraction of the default
# linker's time; it is used wherever the compiler takes it (scripts/setup-deps
# installs it), unless the linker was chosen on the command line.
if(NOT CMAKE_EXE_LINKER_FLAGS MATCHES "-fuse-ld=")
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=mold QUENZA_LINKER_MOLD)
  if(QUENZA_LINKER_MOLD)
    add_link_options(-fuse-ld=mold)
  endif()
endif()

# ccache, wherever it is installed and no launcher was chosen, for the
# program's layers and the tests: the build folders of one checkout compile
# the same sources, so one takes the other's objects (the run command's folder
# the layers of the tests' folder, the ASan folder the tests' own code).
# Benchmarks are built in one folder only and stay out of the cache (the
# top-level CMakeLists ends the launcher before them). Paths are hashed
# relative to the checkout and the build folder is left out of the hash, so
# folders at the same depth share; -Werror changes no object.
if(NOT CMAKE_CXX_COMPILER_LAUNCHER)
  find_program(QUENZA_CCACHE ccache)
  if(QUENZA_CCACHE)
    set(launcher env CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=true
        CCACHE_IGNOREOPTIONS=-Werror ${QUENZA_CCACHE})
    set(CMAKE_C_COMPILER_LAUNCHER ${launcher})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${launcher})
  endif()
endif()

# Debug information in .dwo files beside the objects: each of the hundred test
# and benchmark programs would otherwise carry its own copy of the layers'
# debug information (about 95 % of a program's size), which the linker has to
# read and write every time. The compiler still writes name tables for the
# debugger into every object; mold folds them into one index per program
# instead of copying them all (a test program: 111 MB without, 26 MB with).
if(CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo")
  add_compile_options(-gsplit-dwarf)
  if(QUENZA_LINKER_MOLD OR CMAKE_EXE_LINKER_FLAGS MATCHES "-fuse-ld=mold")
    add_link_options(-Wl,--gdb-index)
  endif()
endif()

# Sanitizer builds compile at -O1 with line tables, the usual sanitizer
# setting, which builds a third quicker than -O2 -g; the line tables stay in
# the objects, where the sanitizers' own symbolizer reads them. The top-level
# CMakeLists takes these options off again for the tests' own code in an
# ASan build (QUENZA_SANITIZE_COMPILE_OPTIONS).
if(QUENZA_SANITIZE STREQUAL "address")
  set(QUENZA_SANITIZE_COMPILE_OPTIONS -fsanitize=address,undefined -fno-omit-frame-pointer
      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # The leak checker of this compiler guesses the size of a thread's TLS block
  # that glibc allocated on first use from a header glibc no longer writes;
  # where the guess misfires it scans from near address 0 and dies as the
  # program ends ("Tracer caught signal 11"), in about 4 of 10 runs that make
  # a JPEG. The JPEG library, which Qt's image plugin opens then, is the one
  # library with TLS that is opened late: loaded with the program, its TLS is
  # allocated with the thread and scanned as such.
  find_library(QUENZA_JPEG_RUNTIME NAMES libjpeg.so.62 jpeg)
  if(QUENZA_JPEG_RUNTIME)
    add_link_options(LINKER:--push-state,--no-as-needed ${QUENZA_JPEG_RUNTIME} LINKER:--pop-state)
  endif()
elseif(QUENZA_SANITIZE STREQUAL "thread")
  set(QUENZA_SANITIZE_COMPILE_OPTIONS -fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
  # The suppressions cover only libraries not built with the sanitizer.
  set(QUENZA_TSAN_OPTIONS
    "halt_on_error=1:second_deadlock_stack=1:die_after_fork=0:suppressions=${PROJECT_SOURCE_DIR}/scripts/tsan.supp")
elseif(NOT QUENZA_SANITIZE STREQUAL "")
  message(FATAL_ERROR "QUENZA_SANITIZE must be empty, 'address' or 'thread'")
endif()
if(QUENZA_SANITIZE)
  list(PREPEND QUENZA_SANITIZE_COMPILE_OPTIONS -O1 -g1 -gno-split-dwarf)
  add_compile_options(${QUENZA_SANITIZE_COMPILE_OPTIONS})
endif()

function(quenza_warnings target)
  target_compile_options(${target} PRIVATE ${QUENZA_WARNINGS})
  if(QUENZA_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# The layers' own files compile in unity batches of at most
# QUENZA_UNITY_BATCH_SIZE files of one module: the files of a module include
# much the same Qt, JSON and layer headers, which a batch parses once instead
# of once per file. The files of one module therefore share a translation
# unit: helpers at file scope need names of their own in each file of a
# module. The tests' folder and the run command's folder must agree on this
# option, as they share the layers' objects through the compiler cache.
option(QUENZA_UNITY "Compile the layers' module files in unity batches" ON)
set(QUENZA_UNITY_BATCH_SIZE 16)
function(quenza_layer_unity target)
  get_target_property(sources ${target} SOURCES)
  list(FILTER sources INCLUDE REGEX "\\.cpp$")
  list(LENGTH sources count)
  if(QUENZA_UNITY AND count GREATER 1)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${QUENZA_UNITY_BATCH_SIZE})
  endif()
endfunction()

# quenza_module(NAME <lib> [SOURCES ...] [DEPS ...])
# A static library of one module folder. Without SOURCES it takes every .cpp
# of the folder. Qt's moc runs on headers that declare Q_OBJECT.
function(quenza_module)
  cmake_parse_arguments(M "" "NAME" "SOURCES;DEPS" ${ARGN})
  if(NOT M_SOURCES)
    file(GLOB M_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  add_library(${M_NAME} STATIC ${M_SOURCES} ${headers})
  set_target_properties(${M_NAME} PROPERTIES AUTOMOC ON)
  quenza_layer_unity(${M_NAME})
  target_link_libraries(${M_NAME} PUBLIC ${M_DEPS})
  quenza_warnings(${M_NAME})
endfunction()

# Each test program of several source files compiles as one unity batch: its
# files include the same gtest, JSON, Qt and layer headers, whose parsing and
# instantiation are most of a file's compile time, so the program's files
# together take about what one of them takes alone (a whole CI build is
# mostly test programs, built beside each other, so one batch per program
# still keeps every core busy). The files of one program therefore share a
# translation unit: helpers at file scope need names of their own in each
# file. -DQUENZA_TEST_UNITY=OFF compiles every file alone, which shows a file
# that leans on another's includes.
option(QUENZA_TEST_UNITY "Compile test programs of several files in one unity batch" ON)
function(quenza_unity target)
  get_target_property(sources ${target} SOURCES)
  list(FILTER sources INCLUDE REGEX "\\.cpp$")
  list(LENGTH sources count)
  if(QUENZA_TEST_UNITY AND count GREATER 1)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${count})
  endif()
endfunction()

# quenza_test(NAME <binary> SOURCES ... [DEPS ...] [LABELS ...] [TIMEOUT s] [GUI | WIDGETS])
# One GoogleTest binary; its tests are discovered into CTest. GUI gives it a
# QGuiApplication main (offscreen) instead of a QCoreApplication one, WIDGETS a
# QApplication main (offscreen) for tests of windows. Label "ui"
# marks tests that need Qt Widgets/WebEngine; the sanitizer runs skip them.
# Label "dbus" marks tests that talk over a private D-Bus bus.
function(quenza_test)
  cmake_parse_arguments(T "GUI;WIDGETS" "NAME;TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  set(support test_support)
  if(T_GUI)
    set(support test_support_gui)
  elseif(T_WIDGETS)
    set(support test_support_widgets)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  set_target_properties(${T_NAME} PROPERTIES AUTOMOC ON)
  quenza_unity(${T_NAME})
  target_link_libraries(${T_NAME} PRIVATE ${T_DEPS} ${support} GTest::gtest GTest::gmock)
  quenza_warnings(${T_NAME})
  gtest_discover_tests(${T_NAME}
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${T_TIMEOUT})
  # The environment and labels are set after discovery: handed to
  # gtest_discover_tests, a list would reach set_tests_properties as separate
  # arguments.
  set(environment "QUENZA_SOURCE_DIR=${PROJECT_SOURCE_DIR}" "QUENZA_BINARY_DIR=${PROJECT_BINARY_DIR}")
  if(QUENZA_SANITIZE STREQUAL "thread")
    # Here, so that every ctest run and the programs the tests start use them.
    list(APPEND environment "TSAN_OPTIONS=${QUENZA_TSAN_OPTIONS}")
  endif()
  set(environment_file ${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_environment.cmake)
  # A fresh checkout has no timings for ctest to order by, so the tests allowed
  # longest start first (as COST): a long test started last would end the run
  # alone on one core, and the long tests that take the notification link's
  # ports one at a time then run beside the others instead of after them.
  file(WRITE ${environment_file}
    "set_tests_properties(\${${T_NAME}_TESTS} PROPERTIES ENVIRONMENT \"${environment}\" LABELS \"${T_LABELS}\" COST ${T_TIMEOUT})\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${environment_file})
endfunction()

# quenza_bench(NAME <binary> SOURCES ... [DEPS ...])
function(quenza_bench)
  cmake_parse_arguments(B "" "NAME" "SOURCES;DEPS" ${ARGN})
  add_executable(${B_NAME} ${B_SOURCES})
  target_link_libraries(${B_NAME} PRIVATE ${B_DEPS} benchmark::benchmark)
  quenza_warnings(${B_NAME})
endfunction()

# Adds every direct subfolder of the current folder that has a CMakeLists.txt.
function(quenza_add_subfolders)
  file(GLOB children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# quenza_layer(<layer>): adds the layer's module folders and ties their
# libraries (<layer>_<folder>) into one interface target named <layer>.
function(quenza_layer layer)
  quenza_add_subfolders()
  add_library(${layer} INTERFACE)
  file(GLOB modules RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(module ${modules})
    if(TARGET ${layer}_${module})
      target_link_libraries(${layer} INTERFACE ${layer}_${module})
    endif()
  endforeach()
endfunction()
