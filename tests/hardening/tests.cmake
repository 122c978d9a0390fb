# The hardening of every installed program and tool, read from their ELF files. Not for the
# sanitizers' build, which leaves it out (cmake/hardening.cmake).
if(HARDENING AND NOT ENABLE_SANITIZERS AND NOT FUZZING)
  add_test(NAME elf_hardening
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/elf_check.sh ${CMAKE_BINARY_DIR} ${CMAKE_READELF} ${CMAKE_OBJDUMP})
  set_tests_properties(elf_hardening PROPERTIES TIMEOUT 300)
endif()

# The shipped lighttpd configuration passes lighttpd -tt as installed.
add_test(NAME lighttpd_config COMMAND ${CMAKE_CURRENT_LIST_DIR}/lighttpd_check.sh ${CMAKE_BINARY_DIR})
set_tests_properties(lighttpd_config PROPERTIES TIMEOUT 120)
