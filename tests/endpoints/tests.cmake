# The posting programs once more, against the store whose waits give up after 300 ms, so a
# test can see them give up.
foreach(name IN LISTS PROGRAMS)
  add_endpoint(${name} VARIANT shortwait STORE commn_short_wait)
  add_dependencies(posting_test ${name}-shortwait)
endforeach()

# The login's own parts, tested directly.
target_link_libraries(login_core_test PRIVATE login_core)
