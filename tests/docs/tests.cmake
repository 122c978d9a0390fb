# The integrator's documents, checked against the build: their examples run through the
# programs (the failure answers through the short-wait builds), their figures are compared with
# the records' types, their daemon example is built as C and run against the programs, and the
# deployment's settings, layout and package name are compared with the project's files and an
# install of this build.
target_compile_definitions(docs_test PRIVATE
  DOCS_DIR="${PROJECT_SOURCE_DIR}/docs"
  SOURCE_DIR="${PROJECT_SOURCE_DIR}"
  BINARY_DIR="${CMAKE_BINARY_DIR}"
  CMAKE_COMMAND="${CMAKE_COMMAND}"
  PROGRAMS_STATIC=$<BOOL:${PROGRAMS_STATIC}>)
foreach(name IN LISTS PROGRAMS)
  add_dependencies(docs_test ${name}-shortwait)
endforeach()
# The programs' values, for their declared keys.
link_program_values(docs_test)

add_executable(example-daemon ${PROJECT_SOURCE_DIR}/docs/example-daemon.c)
target_link_libraries(example-daemon PRIVATE commn)
add_dependencies(docs_test example-daemon)

# The figures the prose writes out, against this build's settings (the waits, the limits derived
# from them, the login rules, the short-wait store's mailbox wait) and the login's constants;
# the body cap and the list's caps are read through the programs.
get_target_property(short_wait_definitions commn_short_wait COMPILE_DEFINITIONS)
if(NOT short_wait_definitions MATCHES "MAILBOX_WAIT_MS=([0-9]+)")
  message(FATAL_ERROR "tests/docs: the short-wait store names no MAILBOX_WAIT_MS")
endif()
target_compile_definitions(figures_test PRIVATE
  SOURCE_DIR="${PROJECT_SOURCE_DIR}"
  MAILBOX_WAIT_MS=${MAILBOX_WAIT_MS}
  LOCK_WAIT_MS=${LOCK_WAIT_MS}
  INS_LONGEST_MS=${INS_LONGEST_MS}
  CGI_READ_TIMEOUT_S=${CGI_READ_TIMEOUT_S}
  PAGE_REQUEST_TIMEOUT_MS=${PAGE_REQUEST_TIMEOUT_MS}
  SHORT_MAILBOX_WAIT_MS=${CMAKE_MATCH_1}
  LOGIN_NAME_MAX=${LOGIN_NAME_MAX}
  LOGIN_PASSWORD_MIN=${LOGIN_PASSWORD_MIN}
  LOGIN_PASSWORD_MAX=${LOGIN_PASSWORD_MAX})
target_include_directories(figures_test PRIVATE ${PROJECT_SOURCE_DIR}/cgi/login)
foreach(name IN ITEMS credset aerkind aerlist)
  if(TARGET ${name})
    add_dependencies(figures_test ${name})
  endif()
endforeach()
