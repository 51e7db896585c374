# The command-line client (built in cmake/Libraries.cmake): tests.
if(QUENLY_BUILD_TESTS)
  quenly_add_test(client_tests Tests/ClientTests.cpp)

  # The example parent in docs/ speaks the protocol to the built worker, so the
  # document cannot drift from the code.
  find_package(Python3 COMPONENTS Interpreter)
  if(Python3_FOUND)
    add_test(NAME protocol_example_parent
      COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/docs/example_parent.py
              --worker $<TARGET_FILE:QuenlyOCRWorker> --check)
  endif()
endif()

# A program linked like the client, built with everything: it references every
# function that the headers the client may include declare, so a header that
# shows what quenly_wire cannot link fails the build.
add_executable(client_headers_link Tests/ClientHeadersLink.cpp)
target_link_libraries(client_headers_link PRIVATE quenly_wire Threads::Threads)
