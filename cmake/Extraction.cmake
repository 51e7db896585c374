# Text extraction of PDF, plain text and HTML: sources, tests, benchmarks.
target_sources(quenly_core PRIVATE
  Core/Platform/HtmlParser.cpp
  Core/Platform/TextEncoding.cpp
  Core/Services/LocalTextExtractionCoreHTML.cpp
)

quenly_add_test(extraction_tests
  Tests/ExtractionFixtures.cpp
  Tests/ExtractionTests.cpp
  Tests/ExtractionHtmlTests.cpp
  Tests/ExtractionWorkerTests.cpp
  Tests/ExtractionUnicodeTests.cpp
  Tests/ExtractionEncodingTests.cpp
)

# Benchmark inputs; Benchmarks/ExtractionBench.py runs the comparisons.
add_executable(extraction_bench_fixtures Benchmarks/ExtractionFixtures.cpp)
target_link_libraries(extraction_bench_fixtures PRIVATE quenly_test_support)

# Encoding detection for text that declares none.
pkg_check_modules(UCHARDET REQUIRED IMPORTED_TARGET uchardet)
target_link_libraries(quenly_core PRIVATE PkgConfig::UCHARDET)
add_executable(encoding_detectors Benchmarks/EncodingDetectors.cpp)
target_link_libraries(encoding_detectors PRIVATE PkgConfig::UCHARDET ICU::uc ICU::i18n ICU::data)
# The HTML5 tree builder measured against the worker's reader (benchmark only).
pkg_check_modules(GUMBO IMPORTED_TARGET gumbo)
if(GUMBO_FOUND)
  add_executable(html_parsers Benchmarks/HtmlParsers.cpp)
  target_link_libraries(html_parsers PRIVATE quenly_core PkgConfig::GUMBO)
endif()
