# Recognition of images and PDFs: sources, tests, benchmarks.
find_package(OpenMP REQUIRED COMPONENTS CXX)

# Loaded by the worker on its first recognition or warm-up.
add_library(quenly_ocr SHARED
  Core/Services/LocalOCRCore.cpp
  Core/Services/LocalOCRCoreModuleEntry.cpp
  Core/Platform/CaptionRenderer.cpp
  Core/Platform/ContentTypes.cpp
  Core/Platform/ImageDecoder.cpp
  Core/Platform/TextRecognizer.cpp
  Core/Platform/RecognitionLanguages.cpp
  Core/Platform/OrientationDetector.cpp
  Core/Platform/PagePreprocessor.cpp
  Core/Services/LocalOCRCoreRecognition.cpp
  Core/Services/LocalOCRCorePreparation.cpp
)
# The recognizer's thread team is sized from code.
target_link_libraries(quenly_ocr PUBLIC quenly_core PkgConfig::TESSERACT PkgConfig::VIPS
  PkgConfig::GIO PkgConfig::CAIRO PRIVATE OpenMP::OpenMP_CXX)
add_dependencies(QuenlyOCRWorker quenly_ocr)

# Drawing test images: Cairo text saved through libvips in each format.
add_library(quenly_ocr_test_support STATIC Tests/OCRTestImages.cpp)
target_link_libraries(quenly_ocr_test_support PUBLIC quenly_test_support quenly_ocr)

quenly_add_test(ocr_tests
  Tests/OCRRecognitionTests.cpp
  Tests/OCRFileTests.cpp
  Tests/OCRPreparationTests.cpp
  Tests/OCRWorkerTests.cpp
  Tests/OCRPageTests.cpp
)
target_link_libraries(ocr_tests PRIVATE quenly_ocr_test_support)

add_executable(ocr_benchmark Benchmarks/OCRBenchmark.cpp)
target_link_libraries(ocr_benchmark PRIVATE quenly_ocr_test_support)
add_dependencies(ocr_benchmark QuenlyOCRWorker)

add_executable(image_bomb_fixtures Benchmarks/ImageBombFixtures.cpp)
target_link_libraries(image_bomb_fixtures PRIVATE quenly_ocr_test_support)
