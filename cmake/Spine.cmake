# The worker executable, its loop and protocol.

# Poppler's core, beside its C++ wrapper: page text that can stop inside a page.
pkg_check_modules(POPPLER_CORE REQUIRED IMPORTED_TARGET poppler)
target_link_libraries(quenly_core PUBLIC PkgConfig::POPPLER_CORE)

# fontconfig, prepared at start-up so that a missing configuration stays silent.
pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
target_sources(quenly_core PRIVATE Core/Platform/FontConfiguration.cpp)
target_link_libraries(quenly_core PUBLIC PkgConfig::FONTCONFIG)

add_executable(QuenlyOCRWorker Workers/QuenlyOCRWorkerMain.cpp)
target_link_libraries(QuenlyOCRWorker PRIVATE quenly_core)

function(quenly_add_test name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE quenly_test_support GTest::gtest_main GTest::gmock)
  add_dependencies(${name} QuenlyOCRWorker quenly-ocr)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
endfunction()

quenly_add_test(spine_tests
  Tests/ProtocolTests.cpp
  Tests/WorkerLoopTests.cpp
  Tests/ComputeLockTests.cpp
  Tests/PdfBoundsTests.cpp
)

add_executable(loop_benchmark Benchmarks/LoopBenchmark.cpp)
target_link_libraries(loop_benchmark PRIVATE quenly_core)
