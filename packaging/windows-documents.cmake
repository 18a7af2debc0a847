# The Windows zip's documents, flat beside gas.exe, as Windows text (UTF-8 with a byte-order
# mark, which Notepad needs for the accents, and CR LF): README.txt and LEGGIMI.txt (the users'
# READMEs as plain text, for someone who has gas.exe in hand), LICENSE.txt, and
# THIRD-PARTY-NOTICES.txt.
include(packaging/notices.cmake)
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
# CLI11 and nlohmann/json too: their notices go with them (packaging/notices.cmake).
set(GAS_RUNTIME_PACKAGES mingw-w64-common gcc-mingw-w64-base libcli11-dev nlohmann-json3-dev
    CACHE STRING "The Debian packages holding the notices of what the zip's programs hold")
gas_third_party_notices("gas.exe and gas-verifica.exe are linked statically with runtime code of MinGW-w64
(C runtime start-up, winpthreads) and of GCC (libstdc++ and libgcc, under the GCC Runtime
Library Exception); gas-verifica.exe also holds code of CLI11 and of nlohmann/json (JSON for
Modern C++). Their copyright and licence notices follow, as Debian's packages of them give
them; the licence texts they name are at the end.\n" "${GAS_RUNTIME_PACKAGES}" notices)
gas_windows_text("${notices}" THIRD-PARTY-NOTICES.txt)
