# A program built from the frame alone: it answers with the request object it parsed.
add_endpoint(frame VARIANT probe STORE commn SOURCE ${CMAKE_CURRENT_LIST_DIR}/probe.cpp LINKS store)
add_dependencies(request_test frame-probe)
add_dependencies(attach_test frame-probe)
# The program table against the programs' values.
link_program_values(programs_test)
# A new program from one table line and one folder, built from a copy of the project as this
# build is configured (the dynamic build, or the static one's executable) and run.
if(NOT CMAKE_CROSSCOMPILING AND NOT ENABLE_SANITIZERS)
  add_test(NAME scratch_program COMMAND ${CMAKE_CURRENT_LIST_DIR}/scratch_program.sh
    ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR}/scratch-program
    -DPROGRAMS_STATIC=${PROGRAMS_STATIC} -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE})
  set_tests_properties(scratch_program PROPERTIES TIMEOUT 600)
endif()
