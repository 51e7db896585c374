# Every library and shipped executable, each library's sources listed once.
#   quenly_wire   the wire records and the little platform the client needs,
#                 ZIP archives included to tell packages apart (static, linked
#                 into the client and into quenly_core);
#   quenly_core   everything the worker runs but recognition (shared);
#   quenly_ocr    recognition, loaded by the worker on first use (shared, hidden
#                 visibility: exports its one entry); its objects, in
#                 quenly_ocr_objects, are also compiled into the OCR tests.
# Both are shared so that process-wide state exists once.
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

set(QUENLY_WIRE_SOURCES
  Core/Platform/ChildProcess.cpp
  Core/Platform/Process.cpp
  Core/Platform/RecognitionModels.cpp
  Core/Platform/SharedLibrary.cpp
  Core/Platform/Uuid.cpp
  Core/Platform/ZipArchive.cpp
  Core/Services/LocalOCRCoreErrors.cpp
  Core/Services/LocalOCRWorkerProtocol.cpp
  Core/Services/LocalTextExtractionCoreNames.cpp
  Core/Services/PageSelection.cpp
)
set(QUENLY_CORE_SOURCES
  Core/Platform/CompoundFile.cpp
  Core/Platform/FileSystem.cpp
  Core/Platform/FontConfiguration.cpp
  Core/Platform/GLibLog.cpp
  Core/Platform/HtmlParser.cpp
  Core/Platform/MimeMessage.cpp
  Core/Platform/ParentWatch.cpp
  Core/Platform/ForkedServer.cpp
  Core/Platform/PdfDocument.cpp
  Core/Platform/StandardStreams.cpp
  Core/Platform/TextEncoding.cpp
  Core/Platform/Unicode.cpp
  Core/Platform/XmlEvents.cpp
  Core/Services/BudgetedText.cpp
  Core/Services/LocalOCRCoreModule.cpp
  Core/Services/LocalOCRWorkerProtocolFit.cpp
  Core/Services/LocalTextExtractionCoreReaders.cpp
  Core/Services/LocalTextExtractionCoreHTML.cpp
  Core/Services/LocalTextExtractionCoreMail.cpp
  Core/Services/LocalTextExtractionCoreRTF.cpp
  Core/Services/OfficeFileExtractor.cpp
  Core/Services/OfficeFileExtractorPackage.cpp
  Core/Services/OfficeFileExtractorNumberFormat.cpp
  Core/Services/OfficeFileExtractorXlsx.cpp
  Core/Services/OfficeFileExtractorXls.cpp
  Core/Services/OfficeFileExtractorPptx.cpp
  Core/Services/OfficeFileExtractorOpenDocument.cpp
  Core/Services/OfficeFileExtractorEpub.cpp
  Core/Services/OfficeFileExtractorDoc.cpp
  Core/Services/OfficeFileExtractorPpt.cpp
)
# No public header of quenly_core shows any of these.
set(QUENLY_CORE_LIBRARIES
  Threads::Threads nlohmann_json::nlohmann_json ICU::uc ICU::data LibXml2::LibXml2
  EXPAT::EXPAT PkgConfig::UUID PkgConfig::POPPLER PkgConfig::FONTCONFIG PkgConfig::UCHARDET
  PkgConfig::LIBZIP PkgConfig::GSF PkgConfig::GMIME ${CMAKE_DL_LIBS})
set(QUENLY_OCR_SOURCES
  Core/Platform/CaptionRenderer.cpp
  Core/Platform/ContentTypes.cpp
  Core/Platform/ImageDecoder.cpp
  Core/Platform/OrientationDetector.cpp
  Core/Platform/PagePreprocessor.cpp
  Core/Platform/TextRecognizer.cpp
  Core/Services/LocalOCRCore.cpp
  Core/Services/LocalOCRCoreModuleEntry.cpp
  Core/Services/LocalOCRCorePageBudget.cpp
  Core/Services/LocalOCRCorePageReaders.cpp
  Core/Services/LocalOCRCorePreparation.cpp
  Core/Services/LocalOCRCoreRecognition.cpp
)

# The wire sources are compiled once, for the client's static library and for
# quenly_core alike.
add_library(quenly_wire_objects OBJECT ${QUENLY_WIRE_SOURCES})
target_include_directories(quenly_wire_objects PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(quenly_wire_objects PRIVATE nlohmann_json::nlohmann_json
  PkgConfig::UUID PkgConfig::LIBZIP)
add_library(quenly_wire STATIC $<TARGET_OBJECTS:quenly_wire_objects>)
target_include_directories(quenly_wire PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(quenly_wire PRIVATE PkgConfig::UUID PkgConfig::LIBZIP ${CMAKE_DL_LIBS})

add_library(quenly_core SHARED ${QUENLY_CORE_SOURCES} $<TARGET_OBJECTS:quenly_wire_objects>)
target_include_directories(quenly_core PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(quenly_core PRIVATE ${QUENLY_CORE_LIBRARIES})

# The recognizer's thread team is sized from code (OpenMP).
add_library(quenly_ocr_objects OBJECT ${QUENLY_OCR_SOURCES})
set_target_properties(quenly_ocr_objects PROPERTIES
  CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
target_link_libraries(quenly_ocr_objects PUBLIC quenly_core PRIVATE Threads::Threads
  ICU::uc PkgConfig::UUID PkgConfig::POPPLER PkgConfig::TESSERACT PkgConfig::VIPS
  PkgConfig::GIO PkgConfig::CAIRO PkgConfig::FONTCONFIG OpenMP::OpenMP_CXX)
add_library(quenly_ocr SHARED)
target_link_libraries(quenly_ocr PRIVATE quenly_ocr_objects)

add_executable(QuenlyOCRWorker Workers/QuenlyOCRWorkerMain.cpp)
target_link_libraries(QuenlyOCRWorker PRIVATE quenly_core nlohmann_json::nlohmann_json
  Threads::Threads)
add_dependencies(QuenlyOCRWorker quenly_ocr)

# The command-line client. It speaks the wire protocol and nothing more, so it
# links only the wire records, JSON, libuuid, libzip (to tell packages apart)
# and POSIX: none of the libraries
# that only the worker needs (Poppler, ICU, libxml2, Tesseract...).
add_executable(quenly-ocr
  Tools/quenly-ocr.cpp
  Tools/ClientOptions.cpp
  Tools/ClientContent.cpp
  Tools/ClientInputs.cpp
  Tools/ClientOutputs.cpp
  Tools/ClientReading.cpp
  Tools/ClientWorker.cpp
)
target_link_libraries(quenly-ocr PRIVATE quenly_wire nlohmann_json::nlohmann_json
  Threads::Threads)
target_compile_definitions(quenly-ocr PRIVATE QUENLY_VERSION="${PROJECT_VERSION}")
add_dependencies(quenly-ocr QuenlyOCRWorker quenly_ocr)
