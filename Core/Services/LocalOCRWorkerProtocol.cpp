#include "Core/Services/LocalOCRWorkerProtocol.h"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

using nlohmann::json;
using nlohmann::ordered_json;

namespace LocalOCRWorkerWire {
namespace {

using LocalOCRCore::OCRError;
using LocalOCRCore::Result;
using LocalTextExtractionCore::Limits;
using LocalTextExtractionCore::Outcome;

[[noreturn]] void fail(const std::string& message) { throw DecodeError(message); }

// Parses exactly one JSON value with whitespace around it only; the parser
// rejects invalid UTF-8 inside strings and builds no recursion on the stack.
json parseStrict(std::string_view text) {
    json value = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) fail("The data couldn't be read because it isn't valid JSON.");
    return value;
}

const json& member(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) fail(std::string("No value associated with key \"") + key + "\".");
    return *it;
}

// The value under key, or nullptr when the key is missing or null.
const json* optionalMember(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

const json& requireObject(const json& value, const char* what) {
    if (!value.is_object()) fail(std::string("Expected to decode ") + what + " but found another type.");
    return value;
}

std::string readString(const json& value, const char* key) {
    if (!value.is_string()) fail(std::string("Expected a string for \"") + key + "\".");
    return value.get<std::string>();
}

bool readBool(const json& value, const char* key) {
    if (!value.is_boolean()) fail(std::string("Expected a boolean for \"") + key + "\".");
    return value.get<bool>();
}

// A JSON number whose value is an integer that fits int64; 5.0 and 1e3 count.
int64_t readInt64(const json& value, const char* key) {
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<int64_t>();
    if (value.is_number_unsigned()) {
        uint64_t u = value.get<uint64_t>();
        if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
            return static_cast<int64_t>(u);
    } else if (value.is_number_float()) {
        double d = value.get<double>();
        if (std::isfinite(d) && std::trunc(d) == d && d >= -9223372036854775808.0 &&
            d < 9223372036854775808.0)
            return static_cast<int64_t>(d);
    }
    fail(std::string("Parsed JSON number for \"") + key + "\" does not fit in Int64.");
}

double readDouble(const json& value, const char* key) {
    if (!value.is_number()) fail(std::string("Expected a number for \"") + key + "\".");
    return value.get<double>();
}

std::vector<std::string> readStrings(const json& value, const char* key) {
    if (!value.is_array()) fail(std::string("Expected an array for \"") + key + "\".");
    std::vector<std::string> out;
    out.reserve(value.size());
    for (const json& item : value) out.push_back(readString(item, key));
    return out;
}

// --- Result -----------------------------------------------------------------

ordered_json toJSON(const Result& r) {
    ordered_json j;
    j["text"] = r.text;
    j["totalPages"] = r.totalPages;
    j["processedPages"] = r.processedPages;
    j["pageLimitReached"] = r.pageLimitReached;
    j["outputTruncated"] = r.outputTruncated;
    j["hasRecognizedText"] = r.hasRecognizedText;
    return j;
}

Result resultFromJSON(const json& j) {
    requireObject(j, "Result");
    Result r;
    r.text = readString(member(j, "text"), "text");
    r.totalPages = readInt64(member(j, "totalPages"), "totalPages");
    r.processedPages = readInt64(member(j, "processedPages"), "processedPages");
    r.pageLimitReached = readBool(member(j, "pageLimitReached"), "pageLimitReached");
    r.outputTruncated = readBool(member(j, "outputTruncated"), "outputTruncated");
    r.hasRecognizedText = readBool(member(j, "hasRecognizedText"), "hasRecognizedText");
    return r;
}

// --- OCRError: {"<case>":{"_0":payload}} -------------------------------------

ordered_json toJSON(const OCRError& e) {
    ordered_json payload;
    if (e.kind() == OCRError::Case::unsupportedLanguages)
        payload["_0"] = e.codes();
    else
        payload["_0"] = e.text();
    ordered_json j;
    j[LocalOCRCore::caseName(e.kind())] = std::move(payload);
    return j;
}

OCRError errorFromJSON(const json& j) {
    requireObject(j, "OCRError");
    const json* found = nullptr;
    OCRError::Case c{};
    int keys = 0;
    for (auto it = j.begin(); it != j.end(); ++it) {
        OCRError::Case candidate;
        if (LocalOCRCore::caseFromName(it.key(), candidate)) {
            ++keys;
            c = candidate;
            found = &it.value();
        }
    }
    if (keys != 1) fail("Invalid number of keys found, expected one.");
    const json& nested = requireObject(*found, "OCRError payload");
    const json& payload = member(nested, "_0");
    switch (c) {
        case OCRError::Case::fileNotFound: return OCRError::fileNotFound(readString(payload, "_0"));
        case OCRError::Case::directory: return OCRError::directory(readString(payload, "_0"));
        case OCRError::Case::unsupportedFile:
            return OCRError::unsupportedFile(readString(payload, "_0"));
        case OCRError::Case::unreadableImage:
            return OCRError::unreadableImage(readString(payload, "_0"));
        case OCRError::Case::unreadablePDF: return OCRError::unreadablePDF(readString(payload, "_0"));
        case OCRError::Case::unsupportedLanguages:
            return OCRError::unsupportedLanguages(readStrings(payload, "_0"));
        case OCRError::Case::recognitionFailed:
            return OCRError::recognitionFailed(readString(payload, "_0"));
    }
    fail("Invalid number of keys found, expected one.");
}

// --- Limits and Outcome --------------------------------------------------------

struct LimitField {
    const char* key;
    int64_t Limits::*field;
};
constexpr LimitField kIntegerLimits[] = {
    {"pdfBytes", &Limits::pdfBytes},
    {"officeBytes", &Limits::officeBytes},
    {"htmlBytes", &Limits::htmlBytes},
    {"imageBytes", &Limits::imageBytes},
    {"pdfPages", &Limits::pdfPages},
    {"archiveEntryBytes", &Limits::archiveEntryBytes},
    {"textCharacters", &Limits::textCharacters},
    {"repositoryFileBytes", &Limits::repositoryFileBytes},
    {"repositoryFiles", &Limits::repositoryFiles},
    {"repositoryBytes", &Limits::repositoryBytes},
};

ordered_json toJSON(const Limits& limits) {
    ordered_json j;
    for (const auto& f : kIntegerLimits) j[f.key] = limits.*(f.field);
    j["seconds"] = limits.seconds;
    return j;
}

Limits limitsFromJSON(const json& j) {
    requireObject(j, "Limits");
    Limits limits;
    for (const auto& f : kIntegerLimits) limits.*(f.field) = readInt64(member(j, f.key), f.key);
    limits.seconds = readDouble(member(j, "seconds"), "seconds");
    return limits;
}

LocalTextExtractionCore::Kind kindFromJSON(const json& j) {
    auto kind = LocalTextExtractionCore::kindFromName(readString(j, "extractionKind"));
    if (!kind) fail("Cannot initialize Kind from invalid String value.");
    return *kind;
}

ordered_json toJSON(const Outcome& o) {
    ordered_json j = ordered_json::object();
    if (o.text) j["text"] = *o.text;
    if (o.failure) j["failure"] = LocalTextExtractionCore::name(*o.failure);
    if (o.measured) j["measured"] = *o.measured;
    return j;
}

Outcome outcomeFromJSON(const json& j) {
    requireObject(j, "Outcome");
    Outcome o;
    if (const json* t = optionalMember(j, "text")) o.text = readString(*t, "text");
    if (const json* f = optionalMember(j, "failure")) {
        o.failure = LocalTextExtractionCore::failureFromName(readString(*f, "failure"));
        if (!o.failure) fail("Cannot initialize Failure from invalid String value.");
    }
    if (const json* m = optionalMember(j, "measured")) o.measured = readInt64(*m, "measured");
    return o;
}

// --- Records --------------------------------------------------------------------

constexpr const char* kOperationNames[] = {"prepare", "recognize", "extractText"};

LocalOCRWorkerRequest::Operation operationFromJSON(const json& j) {
    std::string text = readString(j, "operation");
    for (int i = 0; i < 3; ++i)
        if (text == kOperationNames[i]) return static_cast<LocalOCRWorkerRequest::Operation>(i);
    fail("Cannot initialize Operation from invalid String value " + text + ".");
}

Uuid uuidFromJSON(const json& j) {
    auto id = Uuid::parse(readString(j, "id"));
    if (!id) fail("Attempted to decode UUID from invalid UUID string.");
    return *id;
}

// Serializes compactly; bytes that are not UTF-8 (a path can hold them) are
// replaced rather than failing the whole response.
std::string dumpLine(const ordered_json& j) {
    std::string text = j.dump(-1, ' ', false, json::error_handler_t::replace);
    if (text.size() >= maximumMessageBytes)
        throw OCRError::recognitionFailed("The local recognition request is too large.");
    text.push_back('\n');
    return text;
}

std::string dumpValue(const ordered_json& j) {
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

const char* name(LocalOCRWorkerRequest::Operation operation) {
    return kOperationNames[static_cast<int>(operation)];
}

std::string encode(const LocalOCRWorkerResponse& response) {
    ordered_json j;
    j["id"] = response.id.string();
    j["prepared"] = response.prepared;
    if (response.result) j["result"] = toJSON(*response.result);
    if (response.error) j["error"] = toJSON(*response.error);
    if (response.extraction) j["extraction"] = toJSON(*response.extraction);
    return dumpLine(j);
}

std::string encode(const LocalOCRWorkerRequest& request) {
    ordered_json j;
    j["id"] = request.id.string();
    j["operation"] = name(request.operation);
    if (request.path) j["path"] = *request.path;
    j["languages"] = request.languages;
    j["maxPages"] = request.maxPages;
    if (request.extractionKind) j["extractionKind"] = LocalTextExtractionCore::name(*request.extractionKind);
    if (request.extractionLimits) j["extractionLimits"] = toJSON(*request.extractionLimits);
    return dumpLine(j);
}

std::optional<LocalOCRWorkerRequest> decodeRequest(std::string_view line) {
    try {
        json j = parseStrict(line);
        requireObject(j, "LocalOCRWorkerRequest");
        LocalOCRWorkerRequest request;
        request.id = uuidFromJSON(member(j, "id"));
        request.operation = operationFromJSON(member(j, "operation"));
        if (const json* p = optionalMember(j, "path")) request.path = readString(*p, "path");
        request.languages = readStrings(member(j, "languages"), "languages");
        request.maxPages = readInt64(member(j, "maxPages"), "maxPages");
        if (const json* k = optionalMember(j, "extractionKind")) request.extractionKind = kindFromJSON(*k);
        if (const json* l = optionalMember(j, "extractionLimits"))
            request.extractionLimits = limitsFromJSON(*l);
        return request;
    } catch (const DecodeError&) {
        return std::nullopt;
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

LocalOCRWorkerResponse decodeResponse(std::string_view line) {
    try {
        json j = parseStrict(line);
        requireObject(j, "LocalOCRWorkerResponse");
        LocalOCRWorkerResponse response;
        response.id = uuidFromJSON(member(j, "id"));
        response.prepared = readBool(member(j, "prepared"), "prepared");
        if (const json* r = optionalMember(j, "result")) response.result = resultFromJSON(*r);
        if (const json* e = optionalMember(j, "error")) response.error = errorFromJSON(*e);
        if (const json* x = optionalMember(j, "extraction")) response.extraction = outcomeFromJSON(*x);
        return response;
    } catch (const json::exception& e) {
        throw DecodeError(e.what());
    }
}

template <typename T, typename F>
static T decodeWith(std::string_view text, F from) {
    try {
        return from(parseStrict(text));
    } catch (const json::exception& e) {
        throw DecodeError(e.what());
    }
}

Result decodeResult(std::string_view text) { return decodeWith<Result>(text, resultFromJSON); }
OCRError decodeOCRError(std::string_view text) { return decodeWith<OCRError>(text, errorFromJSON); }
Limits decodeLimits(std::string_view text) { return decodeWith<Limits>(text, limitsFromJSON); }
Outcome decodeOutcome(std::string_view text) { return decodeWith<Outcome>(text, outcomeFromJSON); }

std::string encodeJSON(const Result& result) { return dumpValue(toJSON(result)); }
std::string encodeJSON(const OCRError& error) { return dumpValue(toJSON(error)); }
std::string encodeJSON(const Limits& limits) { return dumpValue(toJSON(limits)); }
std::string encodeJSON(const Outcome& outcome) { return dumpValue(toJSON(outcome)); }

}  // namespace LocalOCRWorkerWire
