# The command-line client. It speaks the wire protocol and nothing more, so it
# links only the wire records, JSON, libuuid and POSIX: none of the libraries
# that only the worker needs (Poppler, ICU, libxml2, Tesseract...).
target_sources(quenly_core PRIVATE Core/Services/LocalTextExtractionCoreNames.cpp)

add_library(quenly_wire STATIC
  Core/Services/LocalOCRWorkerProtocol.cpp
  Core/Services/LocalOCRCoreErrors.cpp
  Core/Services/LocalTextExtractionCoreNames.cpp
  Core/Platform/Uuid.cpp
  Core/Platform/ChildProcess.cpp
  Core/Platform/Process.cpp
  Core/Platform/SharedLibrary.cpp
)
target_include_directories(quenly_wire PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(quenly_wire PUBLIC nlohmann_json::nlohmann_json PkgConfig::UUID ${CMAKE_DL_LIBS})

add_executable(quenly-ocr
  Tools/quenly-ocr.cpp
  Tools/ClientOptions.cpp
  Tools/ClientInputs.cpp
  Tools/ClientLanguages.cpp
  Tools/ClientWorker.cpp
)
target_link_libraries(quenly-ocr PRIVATE quenly_wire Threads::Threads)
add_dependencies(quenly-ocr QuenlyOCRWorker quenly_ocr)

quenly_add_test(client_tests Tests/ClientTests.cpp)
target_link_libraries(client_tests PRIVATE quenly_office_packages)

# The example parent in docs/ speaks the protocol to the built worker, so the
# document cannot drift from the code.
find_package(Python3 COMPONENTS Interpreter)
if(Python3_FOUND)
  add_test(NAME protocol_example_parent
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/docs/example_parent.py
            --worker $<TARGET_FILE:QuenlyOCRWorker> --check)
endif()
