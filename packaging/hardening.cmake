# gas_hardening: the flags a distribution hardens its programs with. They are Debian's
# (dpkg-buildflags, hardening=+all) where dpkg-dev is installed, else the same ones by hand.
add_library(gas_hardening INTERFACE)
find_program(GAS_DPKG_BUILDFLAGS dpkg-buildflags)
if(GAS_DPKG_BUILDFLAGS)
  foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
              ${GAS_DPKG_BUILDFLAGS} --get ${kind}
      WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}"  # its file-prefix map then hides the source path
      OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(flags UNIX_COMMAND "${flags}")
    if(kind STREQUAL "LDFLAGS")
      target_link_options(gas_hardening INTERFACE ${flags})
    else()
      target_compile_options(gas_hardening INTERFACE ${flags})
    endif()
  endforeach()
else()
  include(CheckPIESupported)
  check_pie_supported()
  set_target_properties(gas_hardening PROPERTIES INTERFACE_POSITION_INDEPENDENT_CODE ON)
  target_compile_options(gas_hardening INTERFACE -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2
                         -fstack-protector-strong -fstack-clash-protection)
  target_link_options(gas_hardening INTERFACE LINKER:-z,relro LINKER:-z,now)
endif()
