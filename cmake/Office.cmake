# The package readers: tests and benchmarks.
if(QUENLY_BUILD_TESTS)
  quenly_add_test(office_tests
    Tests/OfficeZipEntryTests.cpp
    Tests/OfficeDocxTests.cpp
    Tests/OfficeXlsxTests.cpp
    Tests/OfficePptxTests.cpp
    Tests/OfficeOpenDocumentTests.cpp
    Tests/OfficeEpubTests.cpp
    Tests/OfficeWorkerTests.cpp
    Tests/OfficeOldTests.cpp
  )
endif()

if(QUENLY_BUILD_BENCHMARKS)
  add_executable(office_benchmarks Benchmarks/OfficeBenchmarks.cpp)
  target_link_libraries(office_benchmarks PRIVATE quenly_test_support benchmark::benchmark
    ZLIB::ZLIB)
endif()
