# A program built from the frame alone: it answers with the request object it parsed.
add_endpoint(frame VARIANT probe STORE commn SOURCE ${CMAKE_CURRENT_LIST_DIR}/probe.cpp LINKS store)
add_dependencies(request_test frame-probe)
add_dependencies(attach_test frame-probe)
# The program table against the programs' values.
link_program_values(programs_test)
