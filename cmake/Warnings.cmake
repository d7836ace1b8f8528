# Warnings every target gets. Kept as a function of the directory so that
# imported dependency headers are not affected.
add_compile_options(-Wall -Wextra)
if(CMAKE_COMPILE_WARNING_AS_ERROR)
  add_compile_options(-Werror)
endif()
