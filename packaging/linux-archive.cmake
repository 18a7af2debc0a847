# Run by the target linux_archive (cmake -P): the install staged under STAGING/TOP, stripped,
# its modes and dates made independent of the umask and the clock, then packed into ARCHIVE.
foreach(variable IN ITEMS BUILD_DIR TOP STAGING ARCHIVE EPOCH TAR GZIP)
  if(NOT ${variable})
    message(FATAL_ERROR "linux-archive.cmake needs ${variable}")
  endif()
endforeach()

file(REMOVE_RECURSE ${STAGING})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${STAGING}/${TOP} --strip
                OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)

# Programs and the script executable by all, the rest readable by all.
file(GLOB staged LIST_DIRECTORIES true ${STAGING}/${TOP}/*)
foreach(path IN LISTS staged)
  get_filename_component(name ${path} NAME)
  if(IS_DIRECTORY ${path} OR name MATCHES "^(gas|gas-verifica|.*\\.sh)$")
    file(CHMOD ${path} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                   WORLD_READ WORLD_EXECUTE)
  else()
    file(CHMOD ${path} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endif()
endforeach()
file(CHMOD ${STAGING}/${TOP} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                                         GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

get_filename_component(folder ${ARCHIVE} DIRECTORY)
file(MAKE_DIRECTORY ${folder})
execute_process(COMMAND ${TAR} --create --format=gnu --sort=name --owner=0 --group=0
                        --numeric-owner --mtime=@${EPOCH} --directory=${STAGING} ${TOP}
                COMMAND ${GZIP} -9n
                OUTPUT_FILE ${ARCHIVE} COMMAND_ERROR_IS_FATAL ANY)
