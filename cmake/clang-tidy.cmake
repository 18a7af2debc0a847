# Read after project(gas) by the MinGW-w64 tidy build (CMAKE_PROJECT_gas_INCLUDE). clang, as
# that target, does not find the cross compiler's libstdc++: clang-tidy is given its folders.
if(MINGW AND CMAKE_CXX_CLANG_TIDY)
  set(tidyArgs --extra-arg=-nostdinc++)
  foreach(dir IN LISTS CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES)
    if(dir MATCHES "/include/c\\+\\+")
      list(APPEND tidyArgs --extra-arg=-isystem${dir})
    endif()
  endforeach()
  set(CMAKE_CXX_CLANG_TIDY ${CMAKE_CXX_CLANG_TIDY} ${tidyArgs})
endif()
