# Cross build for 64-bit Windows with Debian's MinGW-w64 (g++-mingw-w64-x86-64-posix);
# CTest runs the Windows programs under wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(triplet x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${triplet}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# wine runs the tests, in the prefix and with the messages the environment asks for; the
# Makefile keeps its server running for them.
find_program(GAS_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
find_program(GAS_WINESERVER NAMES wineserver64 wineserver PATHS /usr/lib/wine
             NO_CMAKE_FIND_ROOT_PATH)
# With no address-space randomisation (setarch -R), which every process that a test starts
# inherits: Debian's wine has no preloader, and a randomised heap takes the fixed address that
# its loader maps next once in a few thousand starts, when the start fails.
find_program(GAS_SETARCH setarch NO_CMAKE_FIND_ROOT_PATH)
if(GAS_WINE AND GAS_SETARCH)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${GAS_SETARCH} -R ${GAS_WINE})
elseif(GAS_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${GAS_WINE})
endif()
