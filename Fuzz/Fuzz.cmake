# One libFuzzer target per input surface; see Fuzz/run.sh.
function(quenly_add_fuzz_target name source)
  add_executable(${name} ${source})
  target_link_libraries(${name} PRIVATE ${ARGN})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
endfunction()

quenly_add_fuzz_target(fuzz_request_line Fuzz/FuzzRequestLine.cpp quenly_core nlohmann_json::nlohmann_json)
quenly_add_fuzz_target(fuzz_html Fuzz/FuzzHtml.cpp quenly_core)
quenly_add_fuzz_target(fuzz_docx Fuzz/FuzzDocx.cpp quenly_core)
quenly_add_fuzz_target(fuzz_xlsx Fuzz/FuzzXlsx.cpp quenly_core)
quenly_add_fuzz_target(fuzz_plain_text Fuzz/FuzzPlainText.cpp quenly_core ICU::uc ICU::data)
quenly_add_fuzz_target(fuzz_pdf_text Fuzz/FuzzPdfText.cpp quenly_core)
quenly_add_fuzz_target(fuzz_image Fuzz/FuzzImage.cpp quenly_ocr_objects)
