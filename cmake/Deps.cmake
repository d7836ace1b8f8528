# Every dependency comes from Debian's packages (scripts/bootstrap installs them).
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(ZLIB REQUIRED)
find_package(PNG REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(Java 17 REQUIRED COMPONENTS Development Runtime)
find_package(GTest REQUIRED)
pkg_check_modules(MINIZIP REQUIRED IMPORTED_TARGET minizip)
pkg_check_modules(CJSON REQUIRED IMPORTED_TARGET libcjson)
if(BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()

# JNI headers only: our libraries are loaded by a JVM, they never link libjvm.
# The headless JDK has no AWT, which FindJNI insists on, so take the headers
# from the JDK that javac belongs to.
get_filename_component(_javac_real ${Java_JAVAC_EXECUTABLE} REALPATH)
get_filename_component(_jdk_home ${_javac_real} DIRECTORY)
get_filename_component(_jdk_home ${_jdk_home} DIRECTORY)
find_path(JNI_H_DIR jni.h PATHS ${_jdk_home}/include NO_DEFAULT_PATH REQUIRED)
add_library(jni_headers INTERFACE)
target_include_directories(jni_headers SYSTEM INTERFACE ${JNI_H_DIR} ${JNI_H_DIR}/linux)
