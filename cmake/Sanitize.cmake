if(SANITIZE)
  set(_san -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_compile_options(${_san})
  add_link_options(${_san})
endif()

# ThreadSanitizer build: scripts/test runs only the tests labelled "tsan" in it.
option(TSAN "Build with ThreadSanitizer" OFF)
if(TSAN)
  if(SANITIZE)
    message(FATAL_ERROR "TSAN and SANITIZE cannot be combined")
  endif()
  set(_tsan_flags -fsanitize=thread -fno-omit-frame-pointer)
  add_compile_options(${_tsan_flags})
  add_link_options(${_tsan_flags})
endif()

# The sanitizer builds check the invariants the code asserts, whatever the
# build type; the option comes after the build type's -DNDEBUG.
if(SANITIZE OR TSAN)
  add_compile_options(-UNDEBUG)
endif()

if(FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "FUZZ=ON needs clang: configure with -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang")
  endif()
  # Instrument everything for coverage; only the fuzz targets link the libFuzzer driver.
  # UBSan stops at its first report, as in the sanitizer build: a recovered
  # report would be printed and lost in a fork-mode campaign.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
    -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined)
endif()

# add_fuzz_target(name SOURCES ... LIBS ...)
function(add_fuzz_target name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_property(GLOBAL APPEND PROPERTY FUZZ_TARGETS ${name})
endfunction()
