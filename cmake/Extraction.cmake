# Text extraction of PDF, plain text, HTML, RTF and e-mail: tests and benchmarks.
if(QUENLY_BUILD_TESTS)
  quenly_add_test(extraction_tests
    Tests/ExtractionTests.cpp
    Tests/ExtractionHtmlTests.cpp
    Tests/ExtractionWorkerTests.cpp
    Tests/ExtractionUnicodeTests.cpp
    Tests/ExtractionEncodingTests.cpp
    Tests/ExtractionRtfTests.cpp
    Tests/ExtractionMailTests.cpp
  )
  # The line-break rules are checked against ICU's own iterator.
  target_link_libraries(extraction_tests PRIVATE ICU::uc ICU::data)
  # Mail tests write their messages with Python from the repository's samples.
  target_compile_definitions(extraction_tests PRIVATE QUENLY_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endif()

if(QUENLY_BUILD_BENCHMARKS)
  # Benchmark inputs; Benchmarks/ExtractionBench.py runs the comparisons.
  add_executable(extraction_bench_fixtures Benchmarks/ExtractionFixtures.cpp)
  target_link_libraries(extraction_bench_fixtures PRIVATE quenly_test_support)
  # Encoding detection for text that declares none, against ICU's detector.
  add_executable(encoding_detectors Benchmarks/EncodingDetectors.cpp)
  target_link_libraries(encoding_detectors PRIVATE PkgConfig::UCHARDET ICU::uc ICU::i18n ICU::data)
  # The HTML5 tree builder measured against the worker's reader.
  pkg_check_modules(GUMBO IMPORTED_TARGET gumbo)
  if(GUMBO_FOUND)
    add_executable(html_parsers Benchmarks/HtmlParsers.cpp)
    target_link_libraries(html_parsers PRIVATE quenly_core PkgConfig::GUMBO)
  endif()
endif()
