# The package's software bill of materials (CycloneDX 1.6 JSON, written by sbom-write.cmake
# into every archive cpack makes). Its third-party components are what the links used, so
# every executable's link writes a map of its inputs to link-maps/TARGET.map in the build
# directory. Included once, from the top-level list, before any target.
set(LINK_MAP_DIR ${CMAKE_BINARY_DIR}/link-maps)
file(MAKE_DIRECTORY ${LINK_MAP_DIR})
add_link_options(
  "$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:LINKER:-Map=${LINK_MAP_DIR}/$<TARGET_PROPERTY:NAME>.map>")
