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
