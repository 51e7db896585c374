/*
 * Encodes and decodes the one-line JSON messages exchanged with a local OCR worker: requests,
 * responses, and the Result, OCRError, Limits and Outcome values they carry. Responses and
 * standalone values are parsed whole and then read with typed helpers that throw DecodeError on a
 * missing key or a wrong type. Requests are read instead by RequestReader from the parser's event
 * stream, with a state kept per field, and decodeRequest reports any failure as an empty optional
 * rather than throwing. Encoders build ordered_json so keys come out in the order written, and
 * they leave out optional fields that are unset.
 */
#include "Core/Services/LocalOCRWorkerProtocol.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>

#include "Core/Services/EnumNames.h"
#include "Core/Services/LocalTextExtractionCoreNames.h"

using nlohmann::json;
using nlohmann::ordered_json;

namespace LocalOCRWorkerWire {
namespace {

using LocalOCRCore::OCRError;
using LocalOCRCore::Result;
using LocalTextExtractionCore::Limits;
using LocalTextExtractionCore::Outcome;

// Every decode failure in the helpers below ends here as a DecodeError; being noreturn lets
// readInt64 end on a call to it without a return.
[[noreturn]] void fail(const std::string& message) {
    throw DecodeError(message);
}

// Parses exactly one JSON value with whitespace around it only; the parser
// rejects invalid UTF-8 inside strings and builds no recursion on the stack.
json parseStrict(std::string_view text) {
    // With exceptions off, bad input gives a discarded value instead of throwing parse_error, so
    // the message can be chosen here.
    json value = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) fail("The data couldn't be read because it isn't valid JSON.");
    return value;
}

// A required key: its absence throws, with the key's name in the message.
const json& member(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) fail(std::string("No value associated with key \"") + key + "\".");
    return *it;
}

// The value under key, or nullptr when the key is missing or null.
const json* optionalMember(const json& object, const char* key) {
    auto it = object.find(key);
    // A null value counts as absent, so "unreadPages": null reads the same as no key at all.
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

const json& requireObject(const json& value, const char* what) {
    if (!value.is_object())
        fail(std::string("Expected to decode ") + what + " but found another type.");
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
    // The parser stores non-negative integers as unsigned, so this branch takes the negative ones
    // and signed values built in code.
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<int64_t>();
    if (value.is_number_unsigned()) {
        uint64_t u = value.get<uint64_t>();
        // Above INT64_MAX the value falls through to fail; for example, 9223372036854775808 is
        // rejected.
        if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
            return static_cast<int64_t>(u);
    } else if (value.is_number_float()) {
        // Only where a double holds every integer exactly: near the ends of the
        // range a double is no longer the number that was written.
        constexpr double kExact = 9007199254740992.0;  // 2^53
        double d = value.get<double>();
        // 5.0 gives 5 and 1e3 gives 1000, while 1.5, infinities and 1e20 (past 2^53) fail.
        if (std::isfinite(d) && std::trunc(d) == d && d >= -kExact && d <= kExact)
            return static_cast<int64_t>(d);
    }
    fail(std::string("Parsed JSON number for \"") + key + "\" does not fit in Int64.");
}

double readDouble(const json& value, const char* key) {
    // Integers are accepted too and converted to double.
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

// The page numbers under an optional key; none when it is missing or null.
std::vector<int64_t> readPageNumbers(const json& object, const char* key) {
    std::vector<int64_t> out;
    const json* value = optionalMember(object, key);
    if (!value) return out;
    if (!value->is_array()) fail(std::string("Expected an array for \"") + key + "\".");
    // Each element must pass readInt64; the error names the array's key, not the index.
    for (const json& page : *value) out.push_back(readInt64(page, key));
    return out;
}

// --- Result -----------------------------------------------------------------

ordered_json toJSON(const Result& r) {
    // ordered_json keeps insertion order, so the keys come out exactly in the order written below.
    ordered_json j;
    j["text"] = r.text;
    j["totalPages"] = r.totalPages;
    j["processedPages"] = r.processedPages;
    j["pageLimitReached"] = r.pageLimitReached;
    j["outputTruncated"] = r.outputTruncated;
    j["hasRecognizedText"] = r.hasRecognizedText;
    // Written only when some page is unread, so that an older parent sees no change.
    if (!r.unreadPages.empty()) j["unreadPages"] = r.unreadPages;
    return j;
}

// Every field is required except unreadPages; keys that are not recognized are ignored.
Result resultFromJSON(const json& j) {
    requireObject(j, "Result");
    Result r;
    r.text = readString(member(j, "text"), "text");
    r.totalPages = readInt64(member(j, "totalPages"), "totalPages");
    r.processedPages = readInt64(member(j, "processedPages"), "processedPages");
    r.pageLimitReached = readBool(member(j, "pageLimitReached"), "pageLimitReached");
    r.outputTruncated = readBool(member(j, "outputTruncated"), "outputTruncated");
    r.hasRecognizedText = readBool(member(j, "hasRecognizedText"), "hasRecognizedText");
    r.unreadPages = readPageNumbers(j, "unreadPages");
    return r;
}

// --- OCRError: {"<case>":{"_0":payload}} -------------------------------------

ordered_json toJSON(const OCRError& e) {
    ordered_json payload;
    // Only unsupportedLanguages carries a list of codes; every other case carries a single string
    // from text().
    if (e.kind() == OCRError::Case::unsupportedLanguages)
        payload["_0"] = e.codes();
    else
        payload["_0"] = e.text();
    ordered_json j;
    j[LocalOCRCore::caseName(e.kind())] = std::move(payload);
    return j;
}

// Keys that are not case names are skipped, so the object can hold extra keys, but exactly one of
// its keys must name a case.
OCRError errorFromJSON(const json& j) {
    requireObject(j, "OCRError");
    const json* found = nullptr;
    OCRError::Case c{};
    int keys = 0;
    for (auto it = j.begin(); it != j.end(); ++it) {
        if (auto candidate = LocalOCRCore::caseFromName(it.key())) {
            ++keys;
            c = *candidate;
            found = &it.value();
        }
    }
    // Zero or two recognized keys both fail here, and this check also guarantees found is non-null
    // below.
    if (keys != 1) fail("Invalid number of keys found, expected one.");
    const json& nested = requireObject(*found, "OCRError payload");
    const json& payload = member(nested, "_0");
    if (c == OCRError::Case::unsupportedLanguages)
        return OCRError::ofCase(c, readStrings(payload, "_0"));
    return OCRError::ofCase(c, readString(payload, "_0"));
}

// --- Limits and Outcome --------------------------------------------------------

struct LimitField {
    // The JSON key for one integer limit.
    const char* key;
    // A pointer to member lets one table drive encoding, decoding and the request reader.
    int64_t Limits::*field;
};
// The order here fixes each limit's bit in RequestReader's masks, and "seconds" takes the next
// index (10). Adding an entry moves that bit, and the masks hold 32 bits.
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
    // All ten integer limits and "seconds" are required, and each integer must pass readInt64.
    for (const auto& f : kIntegerLimits) limits.*(f.field) = readInt64(member(j, f.key), f.key);
    limits.seconds = readDouble(member(j, "seconds"), "seconds");
    return limits;
}

ordered_json toJSON(const Outcome& o) {
    // Starting from an empty object makes an Outcome with no fields set encode as {} rather than
    // null.
    ordered_json j = ordered_json::object();
    if (o.text) j["text"] = *o.text;
    if (o.failure) j["failure"] = LocalTextExtractionCore::name(*o.failure);
    if (o.measured) j["measured"] = *o.measured;
    if (o.emptyPages) j["emptyPages"] = *o.emptyPages;
    // Only a true value is written; false is left out.
    if (o.truncated) j["truncated"] = true;
    return j;
}

Outcome outcomeFromJSON(const json& j) {
    requireObject(j, "Outcome");
    Outcome o;
    if (const json* t = optionalMember(j, "text")) o.text = readString(*t, "text");
    if (const json* f = optionalMember(j, "failure")) {
        // failureFromName gives no value for an unknown name, and that is turned into a decode
        // error.
        o.failure = LocalTextExtractionCore::failureFromName(readString(*f, "failure"));
        if (!o.failure) fail("Cannot initialize Failure from invalid String value.");
    }
    if (const json* m = optionalMember(j, "measured")) o.measured = readInt64(*m, "measured");
    // An empty array still sets emptyPages, to an empty list, which differs from a missing or null
    // key.
    if (optionalMember(j, "emptyPages")) {
        o.emptyPages = readPageNumbers(j, "emptyPages");
    }
    if (const json* t = optionalMember(j, "truncated")) o.truncated = readBool(*t, "truncated");
    return o;
}

// --- Records --------------------------------------------------------------------

constexpr EnumNames<LocalOCRWorkerRequest::Operation, 3> kOperationNames{
    {"prepare", "recognize", "extractText"}};

Uuid uuidFromJSON(const json& j) {
    // The key name "id" is passed only so it can appear in an error message.
    auto id = Uuid::parse(readString(j, "id"));
    if (!id) fail("Attempted to decode UUID from invalid UUID string.");
    return *id;
}

// Serializes compactly; bytes that are not UTF-8 (a path can hold them) are
// replaced rather than failing the whole response.
std::string dumpLine(const ordered_json& j) {
    // -1 means no indentation; with replace, bytes that are not valid UTF-8 become U+FFFD instead
    // of making dump throw.
    std::string text = j.dump(-1, ' ', false, json::error_handler_t::replace);
    // The limit is checked before the newline is added, so a line holds at most
    // maximumMessageBytes bytes counting the newline. This throws OCRError, not DecodeError.
    if (text.size() >= maximumMessageBytes)
        throw OCRError::recognitionFailed("The local recognition request is too large.");
    text.push_back('\n');
    return text;
}

std::string dumpValue(const ordered_json& j) {
    // The same serialization as dumpLine, but with no size limit and no trailing newline.
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

ordered_json toJSON(const LocalOCRWorkerResponse& response) {
    ordered_json j;
    // id and prepared are always written; result, error and extraction are written only when set.
    j["id"] = response.id.string();
    j["prepared"] = response.prepared;
    if (response.result) j["result"] = toJSON(*response.result);
    if (response.error) j["error"] = toJSON(*response.error);
    if (response.extraction) j["extraction"] = toJSON(*response.extraction);
    return j;
}

// --- Request lines, read as a stream of events --------------------------------

// The value of an integer literal written as a float ("5.0", "1e3", "-2E+1"), read
// exactly from its digits; nothing when it is no integer or does not fit int64.
std::optional<int64_t> integralValue(std::string_view literal) {
    // The sign is split off so the magnitude can be built unsigned, and INT64_MIN can be reached
    // below.
    bool negative = literal.starts_with('-');
    if (negative) literal.remove_prefix(1);
    std::string digits;
    int64_t scale = 0;
    size_t i = 0;
    // Every digit before and after the point is gathered into one string, and scale counts the
    // power of ten that applies to it. For example, "5.0" gives the digits "50" with a scale of
    // -1.
    for (; i < literal.size() && literal[i] >= '0' && literal[i] <= '9'; ++i)
        digits.push_back(literal[i]);
    if (i < literal.size() && literal[i] == '.') {
        for (++i; i < literal.size() && literal[i] >= '0' && literal[i] <= '9'; ++i) {
            digits.push_back(literal[i]);
            --scale;
        }
    }
    if (i < literal.size() && (literal[i] == 'e' || literal[i] == 'E')) {
        ++i;
        // The sign of the exponent is read before it is skipped. For example, "-2E+1" gives the
        // digits "2" with a scale of +1.
        bool negativeExponent = i < literal.size() && literal[i] == '-';
        if (i < literal.size() && (literal[i] == '-' || literal[i] == '+')) ++i;
        int64_t exponent = 0;
        for (; i < literal.size() && literal[i] >= '0' && literal[i] <= '9'; ++i)
            exponent = std::min<int64_t>(exponent * 10 + (literal[i] - '0'), 1'000'000);
        scale += negativeExponent ? -exponent : exponent;
    }
    // Any character left over, such as a second point, means the literal was not in this form.
    if (i != literal.size()) return std::nullopt;
    size_t first = digits.find_first_not_of('0');
    // All zeros, such as "0.0" or "-0e5", is zero whatever the scale.
    if (first == std::string::npos) return 0;
    digits.erase(0, first);
    // Moving trailing zeros into the scale lets "5.0" pass (the digits "5", scale 0) while "1.50"
    // (the digits "15", scale -1) is refused.
    while (digits.back() == '0') {
        digits.pop_back();
        ++scale;
    }
    // A negative scale means a fraction is left over. INT64_MAX has 19 digits, so more than 19
    // cannot fit, and 19 digits always fit in uint64 for the exact check below.
    if (scale < 0 || static_cast<int64_t>(digits.size()) + scale > 19) return std::nullopt;
    digits.append(static_cast<size_t>(scale), '0');
    uint64_t magnitude = 0;
    for (char c : digits) magnitude = magnitude * 10 + static_cast<uint64_t>(c - '0');
    constexpr uint64_t kMost = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    // A negative number may reach one more than INT64_MAX, so -9223372036854775808 is accepted.
    if (magnitude > kMost + (negative ? 1 : 0)) return std::nullopt;
    if (!negative) return static_cast<int64_t>(magnitude);
    // Negating kMost+1 as int64 would overflow, so that one value is returned directly.
    return magnitude == kMost + 1 ? std::numeric_limits<int64_t>::min()
                                  : -static_cast<int64_t>(magnitude);
}

// A field of the line: never seen (or null where null means absent), seen with
// a value that breaks its rules, or read. The last occurrence of a key decides.
enum class FieldState : uint8_t { absent, invalid, read };

// The state and last value of one request field; only a value in the read state is ever used.
template <typename T>
struct Field {
    using State = FieldState;
    State state = State::absent;
    T value{};

    // An empty optional marks the field invalid, and a later valid occurrence of the same key sets
    // it back to read.
    void set(std::optional<T> v) {
        state = v ? State::read : State::invalid;
        if (v) value = std::move(*v);
    }
    void invalidate() { state = State::invalid; }
    // Used when null appears on an optional field: the field counts as absent again, even after an
    // earlier value.
    void clear() { state = State::absent; }
};

// One JSON number as the events give it: an integer, or a float with its literal.
struct Number {
    // Empty when the number has a fraction or does not fit int64.
    std::optional<int64_t> integer;  // exact, when it is an integer that fits
    // Used where any number will do: processorSeconds and the "seconds" limit.
    double value = 0;
};

// Builds the request from the parser's events and nothing else: values under
// keys it does not know are skipped as they stream by, and nesting deeper than
// any request needs stops the read.
class RequestReader final : public nlohmann::json_sax<json> {
  public:
    // Nesting is counted even inside skipped values, so a deeply nested unknown value still stops
    // the parse.
    static constexpr int kDeepestNesting = 512;

    std::optional<LocalOCRWorkerRequest> request() const {
        using State = FieldState;
        // id, operation, languages and maxPages are required. The other fields may be absent but
        // not invalid, and one invalid field rejects the whole line.
        if (id_.state != State::read || operation_.state != State::read ||
            languages_.state != State::read || maxPages_.state != State::read ||
            path_.state == State::invalid || kind_.state == State::invalid ||
            limits_.state == State::invalid || pages_.state == State::invalid ||
            reportEmptyPages_.state == State::invalid || textOffset_.state == State::invalid ||
            processorSeconds_.state == State::invalid)
            return std::nullopt;
        LocalOCRWorkerRequest r;
        r.id = id_.value;
        r.operation = operation_.value;
        if (path_.state == State::read) r.path = path_.value;
        r.languages = languages_.value;
        r.maxPages = maxPages_.value;
        if (kind_.state == State::read) r.extractionKind = kind_.value;
        if (limits_.state == State::read) r.extractionLimits = limits_.value;
        if (pages_.state == State::read) r.pages = pages_.value;
        // A missing or null reportEmptyPages counts as false.
        r.reportEmptyPages = reportEmptyPages_.state == State::read && reportEmptyPages_.value;
        if (textOffset_.state == State::read) r.textOffset = textOffset_.value;
        if (processorSeconds_.state == State::read) r.processorSeconds = processorSeconds_.value;
        return r;
    }

    bool null() override {
        if (skipping()) return true;
        // Null is taken only at request level on optional keys. On a required key, inside
        // languages or inside extractionLimits, null is a type mismatch.
        if (place_ == Place::request) {
            switch (key_) {
                case Key::path:
                    path_.clear();
                    return true;
                case Key::kind:
                    kind_.clear();
                    return true;
                case Key::limits:
                    limits_.clear();
                    return true;
                case Key::pages:
                    pages_.clear();
                    return true;
                case Key::reportEmptyPages:
                    reportEmptyPages_.clear();
                    return true;
                case Key::textOffset:
                    textOffset_.clear();
                    return true;
                case Key::processorSeconds:
                    processorSeconds_.clear();
                    return true;
                default:
                    break;
            }
        }
        return mismatch();
    }
    bool boolean(bool v) override {
        if (skipping()) return true;
        // reportEmptyPages is the only key that takes a boolean.
        if (place_ == Place::request && key_ == Key::reportEmptyPages) {
            reportEmptyPages_.set(v);
            return true;
        }
        return mismatch();
    }
    // A signed integer is always exact.
    bool number_integer(number_integer_t v) override { return number({v, static_cast<double>(v)}); }
    bool number_unsigned(number_unsigned_t v) override {
        std::optional<int64_t> exact;
        // Above INT64_MAX there is no exact integer, so maxPages or textOffset with such a value
        // becomes invalid.
        if (v <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
            exact = static_cast<int64_t>(v);
        return number({exact, static_cast<double>(v)});
    }
    bool number_float(number_float_t v, const string_t& literal) override {
        // The integer is read from the literal, not from the double, so "5.0" is 5 for maxPages
        // and a large literal keeps its exact value.
        return number({integralValue(literal), v});
    }
    bool string(string_t& v) override {
        if (skipping()) return true;
        // Strings in a languages array are appended even after the field has been invalidated;
        // request() rejects the line in that case anyway.
        if (place_ == Place::languages) {
            languages_.value.push_back(std::move(v));
            return true;
        }
        // A string inside extractionLimits marks that limit broken; a string at the top level
        // stops the parse.
        if (place_ != Place::request) return mismatch();
        switch (key_) {
            case Key::id:
                // A string that does not parse as a UUID, or an unknown operation or kind name,
                // leaves the field invalid.
                id_.set(Uuid::parse(v));
                return true;
            case Key::operation:
                operation_.set(kOperationNames.find(v));
                return true;
            case Key::path:
                path_.set(std::move(v));
                return true;
            case Key::kind:
                kind_.set(LocalTextExtractionCore::kindFromName(v));
                return true;
            case Key::pages:
                // pages is kept as the raw string, with no check on its contents.
                pages_.set(std::move(v));
                return true;
            default:
                return mismatch();
        }
    }
    // Any binary event ends the parse.
    bool binary(binary_t&) override { return false; }

    bool start_object(std::size_t) override {
        // depth_ is raised before anything else, so end_object can always lower it.
        if (!deeper()) return false;
        if (skipping()) return true;
        if (place_ == Place::start) {
            place_ = Place::request;
            return true;
        }
        if (place_ == Place::request && key_ == Key::limits) {
            place_ = Place::limits;
            // Reset at each "extractionLimits" object, so the last occurrence of the key decides
            // and earlier values do not leak into it.
            limits_.value = Limits{};
            limitsSeen_ = 0;
            limitsBroken_ = 0;
            return true;
        }
        // Any other object breaks the field it belongs to, if any, and its whole contents are then
        // skipped; skip_ counts the nesting until the matching close.
        mismatch();
        skip_ = 1;
        return true;
    }
    bool end_object() override {
        // The depth is lowered even for a skipped object, matching the raise in deeper().
        --depth_;
        if (skip_ > 0) {
            --skip_;
            return true;
        }
        if (place_ == Place::limits) {
            place_ = Place::request;
            // One bit for each integer limit plus one for "seconds": 11 bits, 0x7FF. The limits
            // are read only when every key was seen and none holds a broken value.
            constexpr uint32_t kAll = (1u << (std::size(kIntegerLimits) + 1)) - 1;
            if (limitsBroken_ == 0 && limitsSeen_ == kAll)
                limits_.state = FieldState::read;
            else
                limits_.invalidate();
            key_ = Key::other;
            return true;
        }
        // Only the root object closes at this point, so the line is complete.
        place_ = Place::done;
        return true;
    }
    bool start_array(std::size_t) override {
        if (!deeper()) return false;
        if (skipping()) return true;
        if (place_ == Place::request && key_ == Key::languages) {
            place_ = Place::languages;
            languages_.value.clear();
            // A repeated "languages" key starts a fresh list, and the field counts as read until
            // an element that is not a string invalidates it.
            languages_.state = FieldState::read;
            return true;
        }
        // An array as the whole line stops the parse.
        if (place_ == Place::start) return false;  // a line must hold an object
        mismatch();
        skip_ = 1;
        return true;
    }
    bool end_array() override {
        --depth_;
        if (skip_ > 0) {
            --skip_;
            return true;
        }
        // Any array that closes here without being skipped is the languages array, so reading goes
        // back to request level.
        place_ = Place::request;
        key_ = Key::other;
        return true;
    }

    bool key(string_t& k) override {
        if (skipping()) return true;
        if (place_ == Place::limits) {
            // A key not in the table leaves limitKey_ at -1, so its value is ignored.
            limitKey_ = -1;
            for (size_t i = 0; i <= std::size(kIntegerLimits); ++i) {
                const char* name =
                    i < std::size(kIntegerLimits) ? kIntegerLimits[i].key : "seconds";
                if (k == name) limitKey_ = static_cast<int>(i);
            }
            return true;
        }
        // Unknown top-level keys map to other, and their values are skipped or ignored.
        key_ = Key::other;
        static constexpr std::pair<const char*, Key> kKeys[] = {
            {"id", Key::id},
            {"operation", Key::operation},
            {"path", Key::path},
            {"languages", Key::languages},
            {"maxPages", Key::maxPages},
            {"extractionKind", Key::kind},
            {"extractionLimits", Key::limits},
            {"pages", Key::pages},
            {"reportEmptyPages", Key::reportEmptyPages},
            {"textOffset", Key::textOffset},
            {"processorSeconds", Key::processorSeconds}};
        for (const auto& [name, which] : kKeys)
            if (k == name) key_ = which;
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        // Returning false makes sax_parse return false instead of throwing.
        return false;
    }

  private:
    enum class Place : uint8_t { start, request, languages, limits, done };
    enum class Key : uint8_t {
        other,
        id,
        operation,
        path,
        languages,
        maxPages,
        kind,
        limits,
        pages,
        reportEmptyPages,
        textOffset,
        processorSeconds,
    };

    bool skipping() const { return skip_ > 0; }

    bool deeper() {
        // Going past 512 ends the parse; while skipping, each new level also raises skip_.
        if (++depth_ > kDeepestNesting) return false;
        if (skip_ > 0) ++skip_;
        return true;
    }

    bool number(Number n) {
        if (skipping()) return true;
        if (place_ == Place::request && key_ == Key::maxPages) {
            // maxPages and textOffset need an exact integer, so 5.0 is accepted and 5.5 makes the
            // field invalid.
            maxPages_.set(n.integer);
            return true;
        }
        if (place_ == Place::request && key_ == Key::textOffset) {
            textOffset_.set(n.integer);
            return true;
        }
        if (place_ == Place::request && key_ == Key::processorSeconds) {
            processorSeconds_.set(n.value);
            return true;
        }
        if (place_ == Place::limits && limitKey_ >= 0) {
            const auto i = static_cast<size_t>(limitKey_);
            const uint32_t bit = 1u << i;
            // Each number marks its key as seen and clears an earlier break, so the last
            // occurrence decides. A non-integer under an integer limit, such as "pdfBytes": 1.5,
            // sets the break again.
            limitsSeen_ |= bit;
            limitsBroken_ &= ~bit;
            if (i == std::size(kIntegerLimits))
                limits_.value.seconds = n.value;
            else if (n.integer)
                limits_.value.*(kIntegerLimits[i].field) = *n.integer;
            else
                limitsBroken_ |= bit;
            return true;
        }
        // A number under an unknown key in extractionLimits also ends here, where mismatch ignores
        // it because limitKey_ is -1.
        return mismatch();
    }

    // A value of the wrong type where the reader is: the field it belongs to
    // breaks its rules. Under an unknown key it is ignored.
    bool mismatch() {
        switch (place_) {
            case Place::languages:
                languages_.invalidate();
                break;
            case Place::limits:
                if (limitKey_ >= 0) {
                    limitsSeen_ |= 1u << static_cast<size_t>(limitKey_);
                    limitsBroken_ |= 1u << static_cast<size_t>(limitKey_);
                }
                break;
            case Place::request:
                switch (key_) {
                    case Key::id:
                        id_.invalidate();
                        break;
                    case Key::operation:
                        operation_.invalidate();
                        break;
                    case Key::path:
                        path_.invalidate();
                        break;
                    case Key::languages:
                        languages_.invalidate();
                        break;
                    case Key::maxPages:
                        maxPages_.invalidate();
                        break;
                    case Key::kind:
                        kind_.invalidate();
                        break;
                    case Key::limits:
                        limits_.invalidate();
                        break;
                    case Key::pages:
                        pages_.invalidate();
                        break;
                    case Key::reportEmptyPages:
                        reportEmptyPages_.invalidate();
                        break;
                    case Key::textOffset:
                        textOffset_.invalidate();
                        break;
                    case Key::processorSeconds:
                        processorSeconds_.invalidate();
                        break;
                    case Key::other:
                        break;
                }
                break;
            case Place::start:
            case Place::done:
                return false;
        }
        return true;
    }

    Place place_ = Place::start;
    Key key_ = Key::other;
    // Index into kIntegerLimits, where 10 means "seconds" and -1 means an unknown key.
    int limitKey_ = -1;
    uint32_t limitsSeen_ = 0;    // one bit per limit key, "seconds" last
    uint32_t limitsBroken_ = 0;  // keys whose last value broke its rules
    // The current nesting depth, compared against kDeepestNesting.
    int depth_ = 0;
    int skip_ = 0;  // nesting of the value being skipped, 0 when none

    Field<Uuid> id_;
    Field<LocalOCRWorkerRequest::Operation> operation_;
    Field<std::string> path_;
    Field<std::vector<std::string>> languages_;
    Field<int64_t> maxPages_;
    Field<LocalTextExtractionCore::Kind> kind_;
    Field<Limits> limits_;
    Field<std::string> pages_;
    Field<bool> reportEmptyPages_;
    Field<int64_t> textOffset_;
    Field<double> processorSeconds_;
};

}  // namespace

const char* name(LocalOCRWorkerRequest::Operation operation) {
    return kOperationNames.name(operation);
}

std::string encode(const LocalOCRWorkerResponse& response) {
    // Can throw OCRError when the line would reach maximumMessageBytes.
    return dumpLine(toJSON(response));
}

std::string encodeUnbounded(const LocalOCRWorkerResponse& response) {
    // The same response JSON with no size limit and no newline.
    return dumpValue(toJSON(response));
}

std::string encode(const LocalOCRWorkerRequest& request) {
    ordered_json j;
    j["id"] = request.id.string();
    j["operation"] = name(request.operation);
    if (request.path) j["path"] = *request.path;
    j["languages"] = request.languages;
    j["maxPages"] = request.maxPages;
    if (request.extractionKind)
        j["extractionKind"] = LocalTextExtractionCore::name(*request.extractionKind);
    // toJSON(Limits) writes all 11 keys, which RequestReader requires before it treats the limits
    // as read.
    if (request.extractionLimits) j["extractionLimits"] = toJSON(*request.extractionLimits);
    if (request.pages) j["pages"] = *request.pages;
    // Written only when true, matching the reader's default of false.
    if (request.reportEmptyPages) j["reportEmptyPages"] = true;
    if (request.textOffset) j["textOffset"] = *request.textOffset;
    if (request.processorSeconds) j["processorSeconds"] = *request.processorSeconds;
    return dumpLine(j);
}

std::optional<LocalOCRWorkerRequest> decodeRequest(std::string_view line) {
    // The reader would take a NUL byte for the end of the text and skip a leading
    // byte order mark: either way the line holds more than one JSON value.
    if (line.find('\0') != std::string_view::npos || line.starts_with("\xEF\xBB\xBF"))
        return std::nullopt;
    try {
        // A fresh reader for each line, since its fields keep state across events.
        RequestReader reader;
        // sax_parse is strict by default, so anything after the object makes it return false.
        if (!json::sax_parse(line.begin(), line.end(), &reader)) return std::nullopt;
        return reader.request();
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

LocalOCRWorkerResponse decodeResponse(std::string_view line) {
    try {
        // Library exceptions are wrapped as DecodeError, and a DecodeError thrown by the helpers
        // passes through unchanged.
        json j = parseStrict(line);
        requireObject(j, "LocalOCRWorkerResponse");
        LocalOCRWorkerResponse response;
        response.id = uuidFromJSON(member(j, "id"));
        response.prepared = readBool(member(j, "prepared"), "prepared");
        // result, error and extraction are optional, and null is treated as absent.
        if (const json* r = optionalMember(j, "result")) response.result = resultFromJSON(*r);
        if (const json* e = optionalMember(j, "error")) response.error = errorFromJSON(*e);
        if (const json* x = optionalMember(j, "extraction"))
            response.extraction = outcomeFromJSON(*x);
        return response;
    } catch (const json::exception& e) {
        throw DecodeError(e.what());
    }
}

// Used by the standalone decoders: parse strictly, convert, and turn library exceptions into
// DecodeError.
template <typename T, typename F>
static T decodeWith(std::string_view text, F from) {
    try {
        return from(parseStrict(text));
    } catch (const json::exception& e) {
        throw DecodeError(e.what());
    }
}

Result decodeResult(std::string_view text) {
    return decodeWith<Result>(text, resultFromJSON);
}
OCRError decodeOCRError(std::string_view text) {
    return decodeWith<OCRError>(text, errorFromJSON);
}
Limits decodeLimits(std::string_view text) {
    return decodeWith<Limits>(text, limitsFromJSON);
}
Outcome decodeOutcome(std::string_view text) {
    return decodeWith<Outcome>(text, outcomeFromJSON);
}

// These standalone encoders add no newline and apply no size limit.
std::string encodeJSON(const Result& result) {
    return dumpValue(toJSON(result));
}
std::string encodeJSON(const OCRError& error) {
    return dumpValue(toJSON(error));
}
std::string encodeJSON(const Limits& limits) {
    return dumpValue(toJSON(limits));
}
std::string encodeJSON(const Outcome& outcome) {
    return dumpValue(toJSON(outcome));
}

}  // namespace LocalOCRWorkerWire
