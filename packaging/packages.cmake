# Packages (`cmake --workflow --preset package` / `package-win64`): a .deb on Debian, a
# zip of gas.exe in the Windows build, and the source archive of the last commit; all of
# them reproducible.

set(CPACK_PACKAGE_NAME gas)
set(CPACK_PACKAGE_VENDOR "The gas authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
    "gas is a small console program with an Italian user interface. It asks how\n"
    "many gases there are, records the atomic number and the name of each, and\n"
    "then answers questions by atomic number with the name of the gas, until the\n"
    "answer is 0. It is written in standard C++, around a class template for a\n"
    "fixed-size table of code/datum pairs.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_RESOURCE_FILE_LICENSE "${CMAKE_CURRENT_SOURCE_DIR}/LICENSE")
set(CPACK_STRIP_FILES ON)
set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_CURRENT_BINARY_DIR}/CPackProjectConfig.cmake")
configure_file(packaging/cpack-project-config.cmake.in CPackProjectConfig.cmake @ONLY)
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_SOURCE_DIR}/packaging/normalise-staging.cmake")
# cpack works in the build folder; only the finished packages go to GAS_PACKAGE_DIR.
set(CPACK_POST_BUILD_SCRIPTS "${CMAKE_CURRENT_SOURCE_DIR}/packaging/collect-packages.cmake")

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION misc)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The maintainer is the one who signed the changelog's latest entry.
  file(STRINGS packaging/changelog signature REGEX "^ -- " LIMIT_COUNT 1)
  string(REGEX REPLACE "^ -- (.*>)  .*$" "\\1" CPACK_PACKAGE_CONTACT "${signature}")
endif()
include(CPack)

# gas-<version>.tar.gz: the tracked files of the last commit under gas-<version>/. git
# gives each file the commit's time and compresses without a name or date.
set(sourceArchive "${GAS_PACKAGE_DIR}/${PROJECT_NAME}-${PROJECT_VERSION}.tar.gz")
if(GAS_GIT_CLONE)
  add_custom_target(source_archive
    COMMAND ${CMAKE_COMMAND} -E make_directory "${GAS_PACKAGE_DIR}"
    COMMAND "${GIT_EXECUTABLE}" -C "${CMAKE_SOURCE_DIR}" -c tar.umask=022 archive --format=tar.gz
            --prefix=${PROJECT_NAME}-${PROJECT_VERSION}/ -o "${sourceArchive}" HEAD
    COMMENT "Writing ${sourceArchive} from the last commit" VERBATIM)
else()
  add_custom_target(source_archive
    COMMAND ${CMAKE_COMMAND} -E echo "The source archive is made from a git clone of gas."
    COMMAND ${CMAKE_COMMAND} -E false VERBATIM)
endif()
