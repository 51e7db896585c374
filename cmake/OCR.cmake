# Recognition of images and PDFs: tests and benchmarks. The OCR tests compile the
# module's objects in, since the module itself exports only its entry.
if(QUENLY_BUILD_TESTS)
  quenly_add_test(ocr_tests
    Tests/OCRRecognitionTests.cpp
    Tests/OCRFileTests.cpp
    Tests/OCRPreparationTests.cpp
    Tests/OCRWorkerTests.cpp
    Tests/OCRPageTests.cpp
  )
  target_link_libraries(ocr_tests PRIVATE quenly_ocr_objects PkgConfig::CAIRO)
endif()

if(QUENLY_BUILD_BENCHMARKS)
  add_executable(ocr_benchmark Benchmarks/OCRBenchmark.cpp)
  target_link_libraries(ocr_benchmark PRIVATE quenly_test_support nlohmann_json::nlohmann_json)
  add_dependencies(ocr_benchmark QuenlyOCRWorker)

  add_executable(image_bomb_fixtures Benchmarks/ImageBombFixtures.cpp)
  target_link_libraries(image_bomb_fixtures PRIVATE quenly_test_support)
endif()
