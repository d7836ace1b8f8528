include(GoogleTest)

# A configuration that runs only some labels of tests (scripts/test's
# ThreadSanitizer and emulator builds) need not compile the other test
# programs. The two regular expressions are ctest's -L and -LE, matched the
# way ctest matches them against a program's label; a program they leave out
# is still defined (so that its directory's further settings apply) but is
# neither part of "all" nor registered with CTest.
set(TEST_LABELS "" CACHE STRING "Only unit-test programs with a label matching this regular expression (empty: every one)")
set(TEST_LABELS_EXCLUDE "" CACHE STRING "No unit-test program with a label matching this regular expression")
set(TEST_LABELS_ALSO "" CACHE STRING "Unit-test programs with a label matching this regular expression, whatever TEST_LABELS_EXCLUDE says")
# Every registered unit-test program (and through their dependencies, what
# they start): the build a label-selected configuration needs.
if(NOT TARGET unit_tests)
  add_custom_target(unit_tests)
endif()

# The test programs' own sources keep line tables only: full debug info
# for GoogleTest's templates is half of their compile time, and a failing
# test's backtrace (or a sanitizer's report) needs no more than lines. The
# code under test keeps what the build type gives it.
option(TEST_FULL_DEBUG_INFO "Full debug info in the test programs' own sources" OFF)
set(_test_compile_options "")
if(NOT TEST_FULL_DEBUG_INFO AND CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo")
  set(_test_compile_options -g1)
endif()
# Under a sanitizer, -O2 on the tests' instrumented templates doubles their
# compile time and finds nothing more; the code under test keeps its -O2.
if((SANITIZE OR TSAN) AND CMAKE_BUILD_TYPE MATCHES "^(RelWithDebInfo|Release)$")
  list(APPEND _test_compile_options -O1)
endif()

# The GoogleTest headers take seconds of every test source to parse; one
# precompiled copy serves every test program. GCC only: clang insists that
# each user's macros match the header's, and the test programs differ in those.
option(TEST_PCH "Precompile the GoogleTest headers for the test programs" ON)
if(TEST_PCH AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT TARGET unit_test_pch)
  set(_pch_src ${CMAKE_BINARY_DIR}/unit_test_pch.cpp)
  file(WRITE ${_pch_src}.in "int main() { return 0; }\n")
  configure_file(${_pch_src}.in ${_pch_src} COPYONLY)
  # An executable, so that it is compiled as position-independent
  # executable code, as the test programs that share it are.
  add_executable(unit_test_pch EXCLUDE_FROM_ALL ${_pch_src})
  target_link_libraries(unit_test_pch PRIVATE GTest::gtest GTest::gmock)
  target_compile_options(unit_test_pch PRIVATE ${_test_compile_options})
  target_precompile_headers(unit_test_pch PRIVATE <gtest/gtest.h> <gmock/gmock.h>)
endif()

# add_unit_test(name SOURCES ... LIBS ... [ENV k=v ...] [LOCK name] [LABELS ...]
#               [COST seconds])
# One GoogleTest binary; every TEST becomes its own CTest case. LOCK keeps
# the cases from running at the same time (they share files on disk). COST,
# for a program with a case of a minute or more, makes ctest start its cases
# first, so that a clean build's run does not end on one of them alone
# (ctest's own timings of an earlier run take over where there are any).
function(add_unit_test name)
  cmake_parse_arguments(T "" "WORKING_DIRECTORY;LOCK;COST" "SOURCES;LIBS;ENV;LABELS" ${ARGN})
  # Test discovery flattens a list of labels, keeping only the first, so
  # several labels become one joined label ("tsan_process"); ctest's -L
  # and -LE take regular expressions, which find each part in it.
  list(JOIN T_LABELS "_" _labels)
  set(_selected TRUE)
  if(NOT TEST_LABELS STREQUAL "" AND NOT "${_labels}" MATCHES "${TEST_LABELS}")
    set(_selected FALSE)
  endif()
  if(NOT TEST_LABELS_EXCLUDE STREQUAL "" AND "${_labels}" MATCHES "${TEST_LABELS_EXCLUDE}")
    set(_selected FALSE)
  endif()
  if(NOT TEST_LABELS_ALSO STREQUAL "" AND "${_labels}" MATCHES "${TEST_LABELS_ALSO}")
    set(_selected TRUE)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_options(${name} PRIVATE ${_test_compile_options})
  if(TARGET unit_test_pch)
    target_precompile_headers(${name} REUSE_FROM unit_test_pch)
  endif()
  if(NOT _selected)
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL TRUE)
    return()
  endif()
  add_dependencies(unit_tests ${name})
  if(NOT T_WORKING_DIRECTORY)
    set(T_WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  set(_props "")
  if(T_ENV OR T_LABELS OR T_LOCK OR T_COST)
    set(_props PROPERTIES)
    if(T_LOCK)
      list(APPEND _props RESOURCE_LOCK "${T_LOCK}")
    endif()
    if(T_ENV)
      list(APPEND _props ENVIRONMENT "${T_ENV}")
    endif()
    if(T_LABELS)
      list(APPEND _props LABELS "${_labels}")
    endif()
    if(T_COST)
      list(APPEND _props COST "${T_COST}")
    endif()
  endif()
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${T_WORKING_DIRECTORY}
    DISCOVERY_TIMEOUT 60
    ${_props})
endfunction()

# add_java_classes(target SOURCE_DIRS dir... [DEPENDS ...])
# Compiles every .java file below the given folders into
# ${CMAKE_CURRENT_BINARY_DIR}/<target>-classes; the folder is exported as the
# target property CLASS_DIR.
function(add_java_classes target)
  cmake_parse_arguments(J "" "" "SOURCE_DIRS;CLASSPATH" ${ARGN})
  set(_srcs "")
  foreach(d IN LISTS J_SOURCE_DIRS)
    file(GLOB_RECURSE _s CONFIGURE_DEPENDS ${d}/*.java)
    list(APPEND _srcs ${_s})
  endforeach()
  set(_out ${CMAKE_CURRENT_BINARY_DIR}/${target}-classes)
  set(_stamp ${CMAKE_CURRENT_BINARY_DIR}/${target}.stamp)
  set(_cp "")
  if(J_CLASSPATH)
    list(JOIN J_CLASSPATH ":" _cpj)
    set(_cp -cp ${_cpj})
  endif()
  add_custom_command(OUTPUT ${_stamp}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${_out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_out}
    COMMAND ${Java_JAVAC_EXECUTABLE} -Xlint:all -Werror -encoding UTF-8 -d ${_out} ${_cp} ${_srcs}
    COMMAND ${CMAKE_COMMAND} -E touch ${_stamp}
    DEPENDS ${_srcs}
    COMMENT "javac ${target}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${_stamp})
  set_target_properties(${target} PROPERTIES CLASS_DIR ${_out})
endfunction()

# add_java_test(name MAIN class CLASSES target... LIBS libtarget... [ARGS ...] [ENV ...]
#               [JVM_ARGS ...])
# Runs a real JVM on the compiled classes with our built libraries on
# java.library.path. The test passes when the JVM exits 0.
function(add_java_test name)
  cmake_parse_arguments(J "" "MAIN" "CLASSES;LIBS;ARGS;ENV;JVM_ARGS" ${ARGN})
  set(_cp "")
  foreach(c IN LISTS J_CLASSES)
    list(APPEND _cp $<TARGET_PROPERTY:${c},CLASS_DIR>)
  endforeach()
  set(_libdirs "")
  foreach(l IN LISTS J_LIBS)
    list(APPEND _libdirs $<TARGET_FILE_DIR:${l}>)
  endforeach()
  set(_env ${J_ENV})
  if(SANITIZE)
    # The JVM is not instrumented: preload the runtime and let the JVM's own
    # signal tricks pass. Nothing is checked for leaks at exit, where the
    # JVM's own would drown the rest; a test asks for the check itself
    # (__lsan_do_recoverable_leak_check) once its library has stopped.
    # The runtime of the compiler that built the library: clang's and GCC's
    # are not interchangeable.
    if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
      set(_asan_name libclang_rt.asan-${CMAKE_SYSTEM_PROCESSOR}.so)
    else()
      set(_asan_name libasan.so)
    endif()
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${_asan_name}
      OUTPUT_VARIABLE _asan OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${_asan}" OR NOT EXISTS "${_asan}")
      message(WARNING "no ${_asan_name} next to ${CMAKE_CXX_COMPILER}: the JVM tests will not load the library")
    endif()
    # The leak checker's tracer faults reading the VM threads' TLS: it scans
    # stacks, registers and globals only.
    list(APPEND _env "LD_PRELOAD=${_asan}" "LSAN_OPTIONS=use_tls=0"
      "ASAN_OPTIONS=detect_leaks=1:leak_check_at_exit=0:handle_segv=0:allow_user_segv_handler=1:detect_stack_use_after_return=0")
  endif()
  add_test(NAME ${name}
    COMMAND ${Java_JAVA_EXECUTABLE} -Xcheck:jni ${J_JVM_ARGS}
      "-Djava.library.path=$<JOIN:${_libdirs},:>"
      -cp "$<JOIN:${_cp},:>" ${J_MAIN} ${J_ARGS})
  set_tests_properties(${name} PROPERTIES LABELS jni)
  if(_env)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${_env}")
  endif()
endfunction()

# add_bench(name SOURCES ... LIBS ...): a Google Benchmark program.
function(add_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark benchmark::benchmark_main)
endfunction()

# Adds every sub-folder of the current folder that has a CMakeLists.txt,
# honouring COMPONENTS (bench/ and fuzz/ keep one folder per component).
function(add_component_subdirs)
  file(GLOB _dirs LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(d IN LISTS _dirs)
    get_filename_component(_name ${d} NAME)
    if(IS_DIRECTORY ${d} AND EXISTS ${d}/CMakeLists.txt)
      if(COMPONENTS AND NOT _name IN_LIST COMPONENTS)
        continue()
      endif()
      add_subdirectory(${d})
    endif()
  endforeach()
endfunction()
