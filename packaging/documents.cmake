# The documents that go with gas: its man page (Unix), README and licence, under
# share/doc/gas; a static gas.exe also carries the licences of the runtime linked into it.
# A Debian package carries its copyright file and changelog in place of LICENSE.

# The man page, with the project's version, compressed as Debian wants it.
if(NOT WIN32)
  configure_file(man/gas.1.in gas.1 @ONLY)
  find_program(GZIP_PROGRAM gzip)
  if(GZIP_PROGRAM)
    set(manPage ${CMAKE_CURRENT_BINARY_DIR}/gas.1.gz)
    add_custom_command(OUTPUT ${manPage}
                       COMMAND ${GZIP_PROGRAM} -9nc ${CMAKE_CURRENT_BINARY_DIR}/gas.1 > ${manPage}
                       DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/gas.1 VERBATIM)
    add_custom_target(man_page ALL DEPENDS ${manPage})
  else()
    set(manPage ${CMAKE_CURRENT_BINARY_DIR}/gas.1)
  endif()
  install(FILES ${manPage} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

if(GAS_DEBIAN_DOCS)
  if(NOT GZIP_PROGRAM)
    message(FATAL_ERROR "GAS_DEBIAN_DOCS needs gzip")
  endif()
  # The changelog's latest entry must be this version: the package is named after both.
  file(STRINGS packaging/changelog latestEntry LIMIT_COUNT 1)
  if(NOT latestEntry MATCHES "^gas \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "packaging/changelog has no entry for version ${PROJECT_VERSION} "
                        "at its top: add one (dch -v ${PROJECT_VERSION})")
  endif()

  # The copyright file, machine-readable, around the licence in LICENSE.
  file(READ LICENSE licence)
  string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" copyrightLine "${licence}")
  set(copyrightHolder "${CMAKE_MATCH_1}")
  string(FIND "${licence}" "Permission" licenceStart)
  string(SUBSTRING "${licence}" ${licenceStart} -1 licenceText)
  string(STRIP "${licenceText}" licenceText)
  string(REPLACE "\n\n" "\n.\n" licenceText "${licenceText}")
  string(REPLACE "\n" "\n " licenceText "${licenceText}")
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/copyright
       "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
       "Upstream-Name: ${PROJECT_NAME}\n\n"
       "Files: *\nCopyright: ${copyrightHolder}\nLicense: MIT\n ${licenceText}\n")

  set(changelog ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
  add_custom_command(OUTPUT ${changelog}
                     COMMAND ${GZIP_PROGRAM} -9nc ${CMAKE_CURRENT_SOURCE_DIR}/packaging/changelog
                             > ${changelog}
                     DEPENDS packaging/changelog VERBATIM)
  add_custom_target(changelog ALL DEPENDS ${changelog})
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/copyright ${changelog}
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
else()
  install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

# A static gas.exe holds code of MinGW-w64 (its C runtime start-up and winpthreads) and of
# GCC (libstdc++, libgcc, under the GCC Runtime Library Exception): their notices go with it,
# taken from the copyright files of the installed compiler's packages.
if(MINGW AND GAS_STATIC)
  set(GAS_RUNTIME_COPYRIGHT_FILES
      /usr/share/doc/mingw-w64-common/copyright /usr/share/doc/gcc-mingw-w64-base/copyright
      CACHE STRING "Copyright files of the runtime code linked into a static gas.exe")
  set(notices ${CMAKE_CURRENT_BINARY_DIR}/THIRD-PARTY-NOTICES.txt)
  file(WRITE ${notices}
       "gas.exe is linked statically with runtime code of MinGW-w64 (C runtime start-up,\n"
       "winpthreads) and of GCC (libstdc++ and libgcc, under the GCC Runtime Library\n"
       "Exception). Their copyright and licence notices follow, as their packages give them.\n")
  foreach(copyrightFile IN LISTS GAS_RUNTIME_COPYRIGHT_FILES)
    if(NOT EXISTS "${copyrightFile}")
      message(WARNING "${copyrightFile} not found: THIRD-PARTY-NOTICES.txt lacks its notices; "
                      "set GAS_RUNTIME_COPYRIGHT_FILES to the runtime's copyright files")
      continue()
    endif()
    file(READ "${copyrightFile}" text)
    file(APPEND ${notices} "\n\n==== ${copyrightFile}\n\n${text}")
  endforeach()
  install(FILES ${notices} DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()
