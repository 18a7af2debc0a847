# Run by cpack on the staged files before it packs them: the same modes and dates
# whatever the umask and the time of the build, since some generators (ZIP) copy both.
file(GLOB_RECURSE stagedDirectories LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(path IN LISTS stagedDirectories)
  if(IS_DIRECTORY "${path}")
    file(CHMOD "${path}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
         GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  elseif(path MATCHES "/bin/[^/]*$|/gas(-verifica)?(\\.exe)?$")
    file(CHMOD "${path}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
         GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  else()
    file(CHMOD "${path}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endif()
endforeach()

find_program(GAS_TOUCH touch)
if(GAS_TOUCH)
  execute_process(COMMAND "${GAS_TOUCH}" -h -d "@$ENV{SOURCE_DATE_EPOCH}"
                          "${CPACK_TEMPORARY_DIRECTORY}" ${stagedDirectories}
                  COMMAND_ERROR_IS_FATAL ANY)
endif()
