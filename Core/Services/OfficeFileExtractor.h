#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Text of office packages. Both readers throw
// LocalTextExtractionCore::LimitExceeded when an entry is larger than entryLimit.
namespace OfficeFileExtractor {

// One line per paragraph of "word/document.xml"; nothing when there is no text.
std::optional<std::string> extractDocx(const std::string& from, int64_t entryLimit);

// Up to 10 sheets of up to 1000 rows, tab-separated, under "[name]" headers.
std::optional<std::string> extractXlsx(const std::string& from, int64_t entryLimit);

}  // namespace OfficeFileExtractor
