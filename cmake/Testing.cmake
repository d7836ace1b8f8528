include(GoogleTest)

# add_unit_test(name SOURCES ... LIBS ... [ENV k=v ...] [LOCK name])
# One GoogleTest binary; every TEST becomes its own CTest case. LOCK keeps
# the cases from running at the same time (they share files on disk).
function(add_unit_test name)
  cmake_parse_arguments(T "" "WORKING_DIRECTORY;LOCK" "SOURCES;LIBS;ENV;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(NOT T_WORKING_DIRECTORY)
    set(T_WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  set(_props "")
  if(T_ENV OR T_LABELS OR T_LOCK)
    set(_props PROPERTIES)
    if(T_LOCK)
      list(APPEND _props RESOURCE_LOCK "${T_LOCK}")
    endif()
    if(T_ENV)
      list(APPEND _props ENVIRONMENT "${T_ENV}")
    endif()
    if(T_LABELS)
      # Test discovery flattens a list of labels, keeping only the first, so
      # several labels become one joined label ("tsan_process"); ctest's -L
      # and -LE take regular expressions, which find each part in it.
      list(JOIN T_LABELS "_" _labels)
      list(APPEND _props LABELS "${_labels}")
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
    # signal tricks and leaks pass.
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
    list(APPEND _env "LD_PRELOAD=${_asan}"
      "ASAN_OPTIONS=detect_leaks=0:handle_segv=0:allow_user_segv_handler=1:detect_stack_use_after_return=0")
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
