# clang++ with LLVM's libc++, the standard library of macOS (Debian: the packages that
# `make deps` lists for libcxx-test). LLVM_VERSION in the environment (the Makefile exports it)
# picks that LLVM's compilers, those of the libc++ it installs; without it, the system's clang.
if(NOT DEFINED GAS_LLVM_VERSION)
  set(GAS_LLVM_VERSION "$ENV{LLVM_VERSION}" CACHE STRING
      "The LLVM of clang and libc++ (empty: the system's clang)")
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES GAS_LLVM_VERSION)
if(GAS_LLVM_VERSION)
  set(CMAKE_C_COMPILER clang-${GAS_LLVM_VERSION})
  set(CMAKE_CXX_COMPILER clang++-${GAS_LLVM_VERSION})
else()
  set(CMAKE_C_COMPILER clang)
  set(CMAKE_CXX_COMPILER clang++)
endif()
set(CMAKE_CXX_FLAGS_INIT "-stdlib=libc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-stdlib=libc++")
