# The staged package: velora and its files at the top, the scanner in kavrin/.
install(FILES src/platform/velora/execute.ini src/platform/velora/.velora DESTINATION .)
install(DIRECTORY resources/ DESTINATION kavrin/resources PATTERN ansible EXCLUDE)
# The playbook that scans a fleet with Ansible.
install(DIRECTORY resources/ansible/ DESTINATION kavrin/ansible)
install(DIRECTORY template/ DESTINATION kavrin/template)

# The key store must exist and be private from the first run on.
set(_kavrin_store ${CMAKE_BINARY_DIR}/package-skeleton/store)
file(MAKE_DIRECTORY ${_kavrin_store})
install(DIRECTORY ${_kavrin_store} DESTINATION kavrin
        DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)

set(CPACK_GENERATOR "TGZ")
set(CPACK_PACKAGE_NAME "kavrin")
set(CPACK_PACKAGE_VERSION "24.0.RC2")
set(CPACK_PACKAGE_FILE_NAME "kavrin-24.0.RC2-${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
include(CPack)
