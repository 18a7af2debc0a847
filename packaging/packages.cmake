# Packages (`make package`): the .deb (GAS_PACKAGE=deb) with the source archive of the last
# commit, the zip of gas.exe (GAS_PACKAGE=zip, in the Windows build), or the Linux archive of
# the static programs (GAS_PACKAGE=tgz); all reproducible.
set(GAS_PACKAGE_DIR "${CMAKE_BINARY_DIR}/packages" CACHE PATH
    "Where the packages and the source archive are written")

# A git clone's last commit dates the packages and makes the source archive.
find_package(Git QUIET)
set(gitClone OFF)
if(GIT_FOUND AND EXISTS "${CMAKE_SOURCE_DIR}/.git")
  set(gitClone ON)
endif()

# Dates in the packages: SOURCE_DATE_EPOCH if set, else the last commit's, so that two
# builds of one commit give the same bytes.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(GAS_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
elseif(gitClone)
  execute_process(COMMAND "${GIT_EXECUTABLE}" log -1 --format=%ct
                  WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}"
                  OUTPUT_VARIABLE GAS_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()
if(NOT GAS_SOURCE_DATE_EPOCH)
  # A source archive's files carry the time of its commit.
  file(TIMESTAMP "${CMAKE_SOURCE_DIR}/CMakeLists.txt" GAS_SOURCE_DATE_EPOCH "%s" UTC)
endif()

set(CPACK_PACKAGE_NAME gas)
set(CPACK_PACKAGE_VENDOR "The gas authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
    "gas is a small console program with an Italian user interface. It asks how\n"
    "many gases there are, records the atomic number and the name of each, and\n"
    "then answers questions by atomic number with the name of the gas, until the\n"
    "answer is 0. It is written in standard C++, around a class template for a\n"
    "fixed-size table of code/datum pairs.\n"
    ".\n"
    "gas-verifica checks other programs written for the same dialogue, such as\n"
    "students' exercises: it runs each on named and generated cases and reports,\n"
    "in Italian, whether its output is the one the dialogue fixes, as a text\n"
    "report, a CSV for a class and a Gradescope results.json.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_RESOURCE_FILE_LICENSE "${CMAKE_CURRENT_SOURCE_DIR}/LICENSE")
set(CPACK_STRIP_FILES ON)
set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_CURRENT_BINARY_DIR}/CPackProjectConfig.cmake")
configure_file(packaging/cpack-project-config.cmake.in CPackProjectConfig.cmake @ONLY)
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_SOURCE_DIR}/packaging/normalise-staging.cmake")
# cpack works in the build folder; only the finished packages go to GAS_PACKAGE_DIR.
set(CPACK_POST_BUILD_SCRIPTS "${CMAKE_CURRENT_SOURCE_DIR}/packaging/collect-packages.cmake")

# gas-<version>-linux-x86_64.tar.gz: the static programs and their documents, staged by the
# install and packed by GNU tar, its members sorted and owned by root, dated and compressed
# without the build's time (packaging/linux-archive.cmake). CPack is not needed.
if(GAS_PACKAGE STREQUAL "tgz")
  if(NOT GAS_STATIC)
    message(FATAL_ERROR "GAS_PACKAGE=tgz holds static programs: use the package-linux preset")
  endif()
  set(top ${PROJECT_NAME}-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR})
  find_program(GAS_TAR NAMES gtar tar)
  find_program(GZIP_PROGRAM gzip)
  add_custom_target(linux_archive
    COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR} -DTOP=${top}
            -DSTAGING=${CMAKE_BINARY_DIR}/linux-archive -DARCHIVE=${GAS_PACKAGE_DIR}/${top}.tar.gz
            -DEPOCH=${GAS_SOURCE_DATE_EPOCH} -DTAR=${GAS_TAR} -DGZIP=${GZIP_PROGRAM}
            -P ${CMAKE_CURRENT_SOURCE_DIR}/packaging/linux-archive.cmake
    DEPENDS gas gas-verifica
    COMMENT "Writing ${GAS_PACKAGE_DIR}/${top}.tar.gz" VERBATIM)
  return()
endif()

if(GAS_PACKAGE STREQUAL "zip")
  if(NOT WIN32)
    message(FATAL_ERROR "GAS_PACKAGE=zip is the Windows build's: use the package-win64 preset")
  endif()
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
elseif(GAS_PACKAGE STREQUAL "deb")
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION misc)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # gas-verifica --memcheck runs the programs under valgrind, and a Windows program runs under
  # wine (whose package gives the wine command; wine64 alone, on Debian 12, does not).
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "valgrind, wine")
  # The maintainer is the one who signed the changelog's latest entry.
  file(STRINGS packaging/changelog signature REGEX "^ -- " LIMIT_COUNT 1)
  string(REGEX REPLACE "^ -- (.*>)  .*$" "\\1" CPACK_PACKAGE_CONTACT "${signature}")
else()
  message(FATAL_ERROR "GAS_PACKAGE is deb, zip or tgz, not ${GAS_PACKAGE}")
endif()
include(CPack)

# gas-<version>.tar.gz, beside the .deb: the tracked files of the last commit under
# gas-<version>/. git gives each file the commit's time and compresses without a name or date.
if(GAS_PACKAGE STREQUAL "deb")
  set(sourceArchive "${GAS_PACKAGE_DIR}/${PROJECT_NAME}-${PROJECT_VERSION}.tar.gz")
  if(gitClone)
    add_custom_target(source_archive
      COMMAND ${CMAKE_COMMAND} -E make_directory "${GAS_PACKAGE_DIR}"
      COMMAND "${GIT_EXECUTABLE}" -C "${CMAKE_SOURCE_DIR}" -c tar.umask=022 archive
              --format=tar.gz --prefix=${PROJECT_NAME}-${PROJECT_VERSION}/ -o "${sourceArchive}"
              HEAD
      COMMENT "Writing ${sourceArchive} from the last commit" VERBATIM)
  else()
    add_custom_target(source_archive
      COMMAND ${CMAKE_COMMAND} -E echo "The source archive is made from a git clone of gas."
      COMMAND ${CMAKE_COMMAND} -E false VERBATIM)
  endif()
endif()
