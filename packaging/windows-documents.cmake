# The Windows zip's documents, flat beside gas.exe, as Windows text (UTF-8 with a byte-order
# mark, which Notepad needs for the accents, and CR LF): README.txt and LEGGIMI.txt (the users'
# READMEs as plain text, for someone who has gas.exe in hand), LICENSE.txt, and
# THIRD-PARTY-NOTICES.txt.
set(windowsDocuments ${CMAKE_CURRENT_BINARY_DIR}/windows-documents)
string(ASCII 239 187 191 byteOrderMark)

function(gas_windows_text text name)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${windowsDocuments}/${name} "${byteOrderMark}${text}")
  install(FILES ${windowsDocuments}/${name} DESTINATION .)
endfunction()

foreach(document IN ITEMS "README.md:README.txt" "README.it.md:LEGGIMI.txt")
  string(REPLACE ":" ";" document "${document}")
  list(GET document 0 source)
  list(GET document 1 name)
  gas_user_document(${source} windows text)
  gas_windows_text("${text}" ${name})
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS LICENSE)
file(READ LICENSE text)
gas_windows_text("${text}" LICENSE.txt)

# A static gas.exe holds code of MinGW-w64 (its C runtime start-up and winpthreads) and of
# GCC (libstdc++, libgcc, under the GCC Runtime Library Exception), and gas-verifica.exe that of
# CLI11 and nlohmann/json too: their notices go with them, taken from the installed packages.
# Those refer to licence texts by their place on a Debian system, which a Windows user does not
# have: the texts are appended instead.
set(GAS_RUNTIME_PACKAGES mingw-w64-common gcc-mingw-w64-base libcli11-dev nlohmann-json3-dev
    CACHE STRING "The Debian packages holding the notices of what the zip's programs hold")
set(GAS_DEBIAN_DOC_DIR /usr/share/doc CACHE PATH "Where Debian keeps each package's copyright")
set(GAS_COMMON_LICENSES_DIR /usr/share/common-licenses CACHE PATH
    "Where Debian keeps the licence texts that copyright files refer to")
set(licencePattern "[`]?${GAS_COMMON_LICENSES_DIR}/([A-Za-z]+(-[0-9.]*[0-9])?)'?")

set(notices "gas.exe and gas-verifica.exe are linked statically with runtime code of MinGW-w64
(C runtime start-up, winpthreads) and of GCC (libstdc++ and libgcc, under the GCC Runtime
Library Exception); gas-verifica.exe also holds code of CLI11 and of nlohmann/json (JSON for
Modern C++). Their copyright and licence notices follow, as Debian's packages of them give
them; the licence texts they name are at the end.\n")
set(referencedLicences "")
foreach(package IN LISTS GAS_RUNTIME_PACKAGES)
  set(copyrightFile ${GAS_DEBIAN_DOC_DIR}/${package}/copyright)
  if(NOT EXISTS ${copyrightFile})
    message(FATAL_ERROR "${copyrightFile} not found: the Windows zip needs the notices of "
                        "the code linked into its programs (install ${package})")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${copyrightFile})
  file(READ ${copyrightFile} text)
  string(REGEX MATCHALL "${licencePattern}" references "${text}")
  foreach(reference IN LISTS references)
    string(REGEX REPLACE "^${licencePattern}$" "\\1" licence "${reference}")
    list(APPEND referencedLicences ${licence})
  endforeach()
  string(REGEX REPLACE "${licencePattern}" "\"\\1\" (at the end of this file)" text "${text}")
  string(APPEND notices "\n\n==== From the Debian package ${package}\n\n${text}")
endforeach()
list(REMOVE_DUPLICATES referencedLicences)
list(SORT referencedLicences)
set(appended "")
foreach(licence IN LISTS referencedLicences)
  file(REAL_PATH ${GAS_COMMON_LICENSES_DIR}/${licence} licenceFile)
  list(FIND appended ${licenceFile} earlier)
  if(earlier EQUAL -1)
    file(READ ${licenceFile} text)
    string(APPEND notices "\n\n==== Licence text \"${licence}\"\n\n${text}")
    list(APPEND appended ${licenceFile})
    list(APPEND appendedNames ${licence})
  else()  # one text under two names (GPL is GPL-3)
    list(GET appendedNames ${earlier} sameText)
    string(APPEND notices "\n\n==== Licence text \"${licence}\": the text of \"${sameText}\"\n")
  endif()
endforeach()
gas_windows_text("${notices}" THIRD-PARTY-NOTICES.txt)
