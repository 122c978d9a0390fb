# The software bill of materials in the build's package, validated and compared with the links.
add_test(NAME sbom COMMAND ${CMAKE_CURRENT_LIST_DIR}/sbom_check.sh ${CMAKE_BINARY_DIR} ${CMAKE_READELF})
set_tests_properties(sbom PROPERTIES TIMEOUT 600)
