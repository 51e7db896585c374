// Request and response lines: decoding never fails but by its own errors, and
// whatever decodes re-encodes to one valid UTF-8 line that decodes to the same
// value (the second encoding equals the first). A request is accepted only when
// the line is exactly one JSON value (no NUL byte, no byte order mark) and every
// integer it carries is written within the signed 64-bit range.

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Core/Platform/Unicode.h"
#include "Core/Services/LocalOCRWorkerProtocol.h"
#include "Fuzz/FuzzSupport.h"

using FuzzSupport::require;

namespace {

// One encoded line: valid UTF-8, a single line feed at its end, within the limit.
void checkLine(const std::string& line) {
    require(!line.empty() && line.back() == '\n', "encoded line ends with a line feed");
    require(line.find('\n') == line.size() - 1, "encoded line holds one line feed");
    require(line.size() <= LocalOCRWorkerWire::maximumMessageBytes, "encoded line within limit");
    require(Unicode::isValidUTF8(line), "encoded line is UTF-8");
}

std::string_view withoutLineFeed(const std::string& line) {
    return std::string_view(line).substr(0, line.size() - 1);
}

// Finds integer literals outside the int64 range where the request carries an
// integer: "maxPages" at the top and the limits inside "extractionLimits". The
// parser reads such a literal as a double, and so could the decoder.
class OutOfRangeIntegers : public nlohmann::json_sax<nlohmann::json> {
  public:
    bool found = false;

    bool null() override { return value(); }
    bool boolean(bool) override { return value(); }
    bool number_integer(number_integer_t) override { return value(); }
    bool number_unsigned(number_unsigned_t) override { return value(); }
    bool number_float(number_float_t, const string_t& text) override {
        bool integerLiteral = text.find_first_of(".eE") == std::string::npos;
        if (integerLiteral && carriesInteger()) found = true;
        return value();
    }
    bool string(string_t&) override { return value(); }
    bool binary(binary_t&) override { return value(); }
    bool start_object(std::size_t) override {
        path_.push_back(pendingKey_);
        return true;
    }
    bool key(string_t& name) override {
        pendingKey_ = name;
        return true;
    }
    bool end_object() override {
        path_.pop_back();
        return value();
    }
    bool start_array(std::size_t) override {
        path_.push_back("[]");
        return true;
    }
    bool end_array() override {
        path_.pop_back();
        return value();
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

  private:
    bool value() {
        pendingKey_.clear();
        return true;
    }
    bool carriesInteger() const {
        static const std::set<std::string> limits = {
            "pdfBytes",        "officeBytes",       "htmlBytes",      "imageBytes",
            "pdfPages",        "archiveEntryBytes", "textCharacters", "repositoryFileBytes",
            "repositoryFiles", "repositoryBytes"};
        if (path_.size() == 1) return pendingKey_ == "maxPages";
        return path_.size() == 2 && path_[1] == "extractionLimits" && limits.contains(pendingKey_);
    }
    std::vector<std::string> path_;
    std::string pendingKey_;
};

void requestRoundTrip(std::string_view line) {
    auto request = LocalOCRWorkerWire::decodeRequest(line);
    if (!request) return;
    require(line.find('\0') == std::string_view::npos, "a line with a NUL byte is refused");
    require(!line.starts_with("\xEF\xBB\xBF"), "a line with a byte order mark is refused");
    OutOfRangeIntegers integers;
    nlohmann::json::sax_parse(line.begin(), line.end(), &integers);
    require(!integers.found, "an integer outside the 64-bit range is refused");
    std::string first;
    try {
        first = LocalOCRWorkerWire::encode(*request);
    } catch (const LocalOCRCore::OCRError&) {
        return;  // too large to send back: a stated refusal
    }
    checkLine(first);
    auto again = LocalOCRWorkerWire::decodeRequest(withoutLineFeed(first));
    require(again.has_value(), "encoded request decodes");
    require(LocalOCRWorkerWire::encode(*again) == first, "request round trip is stable");
    require(again->id == request->id && again->operation == request->operation &&
                again->path == request->path && again->languages == request->languages &&
                again->maxPages == request->maxPages &&
                again->extractionKind == request->extractionKind &&
                again->extractionLimits == request->extractionLimits,
            "request round trip keeps every field");
}

void responseRoundTrip(std::string_view line) {
    LocalOCRWorkerResponse response;
    try {
        response = LocalOCRWorkerWire::decodeResponse(line);
    } catch (const LocalOCRWorkerWire::DecodeError&) {
        return;
    }
    std::string first;
    try {
        first = LocalOCRWorkerWire::encode(response);
    } catch (const LocalOCRCore::OCRError&) {
        return;
    }
    checkLine(first);
    LocalOCRWorkerResponse again;
    try {
        again = LocalOCRWorkerWire::decodeResponse(withoutLineFeed(first));
    } catch (const LocalOCRWorkerWire::DecodeError&) {
        FuzzSupport::fail("encoded response decodes");
    }
    require(LocalOCRWorkerWire::encode(again) == first, "response round trip is stable");
    require(again.id == response.id && again.prepared == response.prepared &&
                again.error == response.error && again.extraction == response.extraction &&
                again.result.has_value() == response.result.has_value(),
            "response round trip keeps every field");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view line(reinterpret_cast<const char*>(data), size);
    requestRoundTrip(line);
    responseRoundTrip(line);
    return 0;
}
