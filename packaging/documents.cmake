# The documents that go with gas: its man pages (Unix), the users' READMEs and the licence,
# under share/doc/gas. A Debian package carries its copyright file and changelog in place of
# LICENSE; the Windows zip carries them all as Windows text, and the notices of the runtime
# linked into gas.exe; the Linux archive the READMEs and LICENSE, and the notices of the runtime
# linked into its static programs.

# What goes with gas of each README is its sections on using gas, chosen and written by pandoc
# (packaging/user-documents.lua), so that it names only the files installed beside it. Building
# gas does not need pandoc; packaging and installing it do.
find_program(GAS_PANDOC pandoc)
if(NOT GAS_PANDOC)
  set(noPandoc "pandoc was not found: it writes the READMEs that go with gas (install the "
               "Debian package pandoc, then configure again)")
  string(REPLACE ";" "" noPandoc "${noPandoc}")
  if(GAS_PACKAGE)
    message(FATAL_ERROR "GAS_PACKAGE=${GAS_PACKAGE}: ${noPandoc}")
  endif()
  install(CODE "message(FATAL_ERROR \"${noPandoc}\")")  # before anything is installed
endif()

# The copy of a README for copy (windows: plain text; deb or install: Markdown), into out.
function(gas_user_document source copy out)
  if(copy STREQUAL "windows")
    set(format --to=plain --columns=78)
  else()
    set(format --to=gfm --wrap=preserve)
  endif()
  set(filter ${CMAKE_CURRENT_SOURCE_DIR}/packaging/user-documents.lua)
  execute_process(COMMAND ${GAS_PANDOC} --from=gfm ${format} --lua-filter=${filter}
                          --metadata=copy:${copy} ${CMAKE_CURRENT_SOURCE_DIR}/${source}
                  OUTPUT_VARIABLE text ERROR_VARIABLE errors RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "pandoc could not write the ${copy} copy of ${source}:\n${errors}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source} ${filter})
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The release's date, as the man pages give it: that of the changelog's top entry, where the
# release is recorded (its trailer: " -- Name <address>  Tue, 22 Dec 2026 06:00:00 +0000").
file(STRINGS packaging/changelog releaseTrailer REGEX "^ -- " LIMIT_COUNT 1)
if(NOT releaseTrailer MATCHES ">  [A-Z][a-z][a-z], ([0-9][0-9]?) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
  message(FATAL_ERROR "packaging/changelog: the top entry has no trailer with a date")
endif()
set(day ${CMAKE_MATCH_1})
set(year ${CMAKE_MATCH_3})
set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(FIND months ${CMAKE_MATCH_2} month)
if(month LESS 0)
  message(FATAL_ERROR "packaging/changelog: no month ${CMAKE_MATCH_2} in the top entry's date")
endif()
math(EXPR month "${month} + 1")
string(LENGTH "${day}" dayDigits)
if(dayDigits EQUAL 1)
  set(day 0${day})
endif()
if(month LESS 10)
  set(month 0${month})
endif()
set(GAS_RELEASE_DATE ${year}-${month}-${day})

# The man pages of a program (gas, and gas-verifica from verifica/), English and Italian, from
# man/<program>.1.in and man/it/<program>.1.in, with the project's version and the release's
# date, compressed as Debian wants. Each is configured into the folder it installs to: the two
# pages share a name. Appends them to GAS_MAN_PAGES, checked by the tests.
function(gas_man_pages program)
  if(WIN32 OR GAS_PACKAGE STREQUAL "tgz")  # the Linux archive holds the READMEs alone
    return()
  endif()
  find_program(GZIP_PROGRAM gzip)
  foreach(language IN ITEMS en it)
    if(language STREQUAL "en")
      set(source ${PROJECT_SOURCE_DIR}/man/${program}.1.in)
      set(manDir ${CMAKE_INSTALL_MANDIR}/man1)
    else()
      set(source ${PROJECT_SOURCE_DIR}/man/${language}/${program}.1.in)
      set(manDir ${CMAKE_INSTALL_MANDIR}/${language}/man1)
    endif()
    set(page ${CMAKE_CURRENT_BINARY_DIR}/${manDir}/${program}.1)
    configure_file(${source} ${page} @ONLY)
    list(APPEND GAS_MAN_PAGES ${page})
    if(GZIP_PROGRAM)
      add_custom_command(OUTPUT ${page}.gz COMMAND ${GZIP_PROGRAM} -9nc ${page} > ${page}.gz
                         DEPENDS ${page} VERBATIM)
      list(APPEND compressedPages ${page}.gz)
      install(FILES ${page}.gz DESTINATION ${manDir})
    else()
      install(FILES ${page} DESTINATION ${manDir})
    endif()
  endforeach()
  if(compressedPages)
    add_custom_target(${program}_man_pages ALL DEPENDS ${compressedPages})
  endif()
  set(GAS_MAN_PAGES ${GAS_MAN_PAGES} PARENT_SCOPE)
endfunction()
gas_man_pages(gas)

if(GAS_PACKAGE STREQUAL "zip")
  include(packaging/windows-documents.cmake)
  return()
endif()
if(GAS_PACKAGE STREQUAL "tgz")
  include(packaging/linux-documents.cmake)
  return()
endif()

# VPL's evaluation script, which the READMEs' section on VPL shows, as an example.
install(FILES packaging/vpl/vpl_evaluate.sh DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

if(GAS_PANDOC)
  if(GAS_PACKAGE STREQUAL "deb")
    set(copy deb)
  else()
    set(copy install)
  endif()
  foreach(readme IN ITEMS README.md README.it.md)
    gas_user_document(${readme} ${copy} text)
    file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/doc/${readme} "${text}")
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/doc/${readme} DESTINATION ${CMAKE_INSTALL_DOCDIR})
  endforeach()
endif()

if(GAS_PACKAGE STREQUAL "deb")
  if(NOT GZIP_PROGRAM)
    message(FATAL_ERROR "The Debian package needs gzip")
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
