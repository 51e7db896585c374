# What the test suites and benchmarks share: the helpers of Tests/Support (the
# worker over pipes, temp files, drawn images, ZIP packages, extraction fixtures)
# and quenly_add_test, defined here before any subsystem file uses it.
add_library(quenly_test_support STATIC
  Tests/Support/TestSupport.cpp
  Tests/Support/ExtractionFixtures.cpp
  Tests/Support/OCRTestImages.cpp
  Tests/Support/OfficePackages.cpp
  Tests/Support/OfficeTestSupport.cpp
)
target_link_libraries(quenly_test_support PUBLIC quenly_core
  PRIVATE nlohmann_json::nlohmann_json ZLIB::ZLIB BZip2::BZip2 PkgConfig::CAIRO PkgConfig::VIPS
  PkgConfig::GIO PkgConfig::TESSERACT)
target_compile_definitions(quenly_test_support PUBLIC
  QUENLY_WORKER_PATH="${CMAKE_BINARY_DIR}/QuenlyOCRWorker"
  QUENLY_CLIENT_PATH="${CMAKE_BINARY_DIR}/quenly-ocr"
  QUENLY_TEST_DATA="${CMAKE_SOURCE_DIR}/Tests/Data")

if(QUENLY_BUILD_TESTS)
  find_package(GTest REQUIRED)
  enable_testing()
  include(GoogleTest)
endif()

# A GoogleTest suite over the built worker and client: quenly_add_test(name sources...).
function(quenly_add_test name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE quenly_test_support GTest::gtest_main GTest::gmock
    nlohmann_json::nlohmann_json Threads::Threads)
  add_dependencies(${name} QuenlyOCRWorker quenly-ocr)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
endfunction()
