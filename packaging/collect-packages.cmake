# Run by cpack once a package is made: copy it to where the packages are collected.
file(COPY ${CPACK_PACKAGE_FILES} DESTINATION "${GAS_PACKAGE_DIR}")
