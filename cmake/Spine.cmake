# The worker's loop and protocol: tests and benchmarks.
if(QUENLY_BUILD_TESTS)
  quenly_add_test(spine_tests
    Tests/ProtocolTests.cpp
    Tests/WorkerLoopTests.cpp
    Tests/PdfBoundsTests.cpp
  )
  # The platform layer's own rules: paths, identifiers, XML events, child processes.
  quenly_add_test(platform_tests Tests/PlatformTests.cpp)
endif()

if(QUENLY_BUILD_BENCHMARKS)
  add_executable(loop_benchmark Benchmarks/LoopBenchmark.cpp)
  target_link_libraries(loop_benchmark PRIVATE quenly_core Threads::Threads)
endif()
