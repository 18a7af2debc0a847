# The Linux archive's documents, flat beside gas: README.md and README.it.md (the users' READMEs'
# sections for someone who has the archive in hand), LICENSE, THIRD-PARTY-NOTICES, and VPL's
# evaluation script, which the READMEs' section on VPL has the teacher upload.
foreach(readme IN ITEMS README.md README.it.md)
  gas_user_document(${readme} linux text)
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/doc/${readme} "${text}")
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/doc/${readme} DESTINATION .)
endforeach()
install(FILES LICENSE DESTINATION .)
install(PROGRAMS packaging/vpl/vpl_evaluate.sh DESTINATION .)

# The static programs hold code of the C library and of GCC's runtime, as this compiler links
# them: the notices are those of the Debian packages that hold those libraries, with CLI11's and
# nlohmann/json's (packaging/notices.cmake).
include(packaging/notices.cmake)
find_program(GAS_DPKG_QUERY dpkg-query)
if(NOT GAS_DPKG_QUERY)
  message(FATAL_ERROR "GAS_PACKAGE=tgz: dpkg-query not found: it names the Debian packages "
                      "whose notices go with the static programs")
endif()
set(runtimePackages "")
foreach(library IN ITEMS libc.a libstdc++.a libgcc.a libgcc_eh.a)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${library}
                  OUTPUT_VARIABLE libraryPath OUTPUT_STRIP_TRAILING_WHITESPACE)
  file(REAL_PATH "${libraryPath}" libraryPath)
  execute_process(COMMAND ${GAS_DPKG_QUERY} -S ${libraryPath} OUTPUT_VARIABLE owner
                  RESULT_VARIABLE status ERROR_QUIET)
  if(NOT status EQUAL 0 OR NOT owner MATCHES "^([^:,]+)")
    message(FATAL_ERROR "GAS_PACKAGE=tgz: no Debian package holds ${libraryPath}, which the "
                        "static programs link (libc6-dev holds the C library's)")
  endif()
  list(APPEND runtimePackages ${CMAKE_MATCH_1})
endforeach()
list(REMOVE_DUPLICATES runtimePackages)
gas_third_party_notices("gas and gas-verifica are linked statically with the GNU C Library (glibc)
and with GCC's runtime (libstdc++ and libgcc, under the GCC Runtime Library Exception);
gas-verifica also holds code of CLI11 and of nlohmann/json (JSON for Modern C++). Their
copyright and licence notices follow, as Debian's packages of them give them; the licence texts
they name are at the end. Both programs are built from gas's own sources, under the MIT
licence, from which they can be relinked with another glibc, as the LGPL provides.\n"
  "${runtimePackages};libcli11-dev;nlohmann-json3-dev" notices)
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/THIRD-PARTY-NOTICES "${notices}")
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/THIRD-PARTY-NOTICES DESTINATION .)
