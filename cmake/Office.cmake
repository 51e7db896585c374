# DOCX and XLSX through unzip: sources, tests, benchmarks.
target_sources(quenly_core PRIVATE
  Core/Platform/XmlEvents.cpp
  Core/Services/OfficeFileExtractorXlsx.cpp
)

# ZIP packages written with zlib and process checks, for the office tests and benchmarks.
add_library(quenly_office_packages STATIC Tests/OfficePackages.cpp Tests/OfficeTestSupport.cpp)
target_link_libraries(quenly_office_packages PUBLIC quenly_core ZLIB::ZLIB)

quenly_add_test(office_tests
  Tests/OfficeZipEntryTests.cpp
  Tests/OfficeDocxTests.cpp
  Tests/OfficeXlsxTests.cpp
  Tests/OfficeWorkerTests.cpp
)
target_link_libraries(office_tests PRIVATE quenly_office_packages)

add_executable(office_benchmarks Benchmarks/OfficeBenchmarks.cpp)
target_link_libraries(office_benchmarks PRIVATE quenly_office_packages quenly_test_support benchmark::benchmark)

# The worker once more, its unzip replaced by a stand-in that the fault tests
# write at QUENLY_UNZIP_STUB (missing, failing or never ending) without touching
# the system's tool. Built from the same sources; the recognition module is never
# loaded by those tests.
set(QUENLY_UNZIP_STUB "${CMAKE_BINARY_DIR}/unzip-stub/unzip")
add_executable(QuenlyOCRWorkerUnzipStub Workers/QuenlyOCRWorkerMain.cpp
  $<TARGET_PROPERTY:quenly_core,SOURCES>)
target_include_directories(QuenlyOCRWorkerUnzipStub PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(QuenlyOCRWorkerUnzipStub PRIVATE
  $<TARGET_PROPERTY:quenly_core,LINK_LIBRARIES>)
target_compile_definitions(QuenlyOCRWorkerUnzipStub PRIVATE
  QUENLY_UNZIP_TOOL="${QUENLY_UNZIP_STUB}")
add_dependencies(office_tests QuenlyOCRWorkerUnzipStub)
target_compile_definitions(office_tests PRIVATE
  QUENLY_UNZIP_STUB="${QUENLY_UNZIP_STUB}"
  QUENLY_WORKER_UNZIP_STUB_PATH="${CMAKE_BINARY_DIR}/QuenlyOCRWorkerUnzipStub")
