# DOCX and XLSX through unzip: tests and benchmarks.
if(QUENLY_BUILD_TESTS)
  quenly_add_test(office_tests
    Tests/OfficeZipEntryTests.cpp
    Tests/OfficeDocxTests.cpp
    Tests/OfficeXlsxTests.cpp
    Tests/OfficePptxTests.cpp
    Tests/OfficeOpenDocumentTests.cpp
    Tests/OfficeEpubTests.cpp
    Tests/OfficeWorkerTests.cpp
  )

  # The worker's entry once more over the same quenly_core, its unzip replaced by
  # a stand-in that the fault tests write at QUENLY_UNZIP_STUB (missing, failing
  # or never ending) without touching the system's tool. The recognition module is
  # never loaded by those tests.
  set(QUENLY_UNZIP_STUB "${CMAKE_BINARY_DIR}/unzip-stub/unzip")
  add_executable(QuenlyOCRWorkerUnzipStub Workers/QuenlyOCRWorkerMain.cpp)
  target_link_libraries(QuenlyOCRWorkerUnzipStub PRIVATE quenly_core
    nlohmann_json::nlohmann_json Threads::Threads)
  target_compile_definitions(QuenlyOCRWorkerUnzipStub PRIVATE
    QUENLY_UNZIP_TOOL="${QUENLY_UNZIP_STUB}")
  add_dependencies(office_tests QuenlyOCRWorkerUnzipStub)
  target_compile_definitions(office_tests PRIVATE
    QUENLY_UNZIP_STUB="${QUENLY_UNZIP_STUB}"
    QUENLY_WORKER_UNZIP_STUB_PATH="${CMAKE_BINARY_DIR}/QuenlyOCRWorkerUnzipStub")
endif()

if(QUENLY_BUILD_BENCHMARKS)
  add_executable(office_benchmarks Benchmarks/OfficeBenchmarks.cpp)
  target_link_libraries(office_benchmarks PRIVATE quenly_test_support benchmark::benchmark
    ZLIB::ZLIB)
endif()
