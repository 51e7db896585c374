#include "Core/Services/OfficeFileExtractor.h"

namespace OfficeFileExtractor {

std::optional<std::string> extractDocx(const std::string&, int64_t) { return std::nullopt; }

std::optional<std::string> extractXlsx(const std::string&, int64_t) { return std::nullopt; }

}  // namespace OfficeFileExtractor
