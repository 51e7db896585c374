#include "Core/Platform/MimeMessage.h"

#include <gmime/gmime.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <exception>
#include <mutex>
#include <string_view>
#include <utility>

#include "Core/Platform/GLibLog.h"
#include "Core/Platform/Owned.h"
#include "Core/Platform/Unicode.h"

namespace MimeMessage {

namespace {

// The library and GLib report through GLib's log; nothing of it may reach
// standard error.
void initialise() {
    static std::once_flag once;
    std::call_once(once, [] {
        GLibLog::silence("gmime");
        g_mime_init();
    });
}

template <class T>
using GObjectOwned = Owned<T, g_object_unref>;
using GText = Owned<char, g_free>;

// Pieces a part's content is decoded in.
constexpr size_t kPiece = 64 * 1024;

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

char lower(char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// Whether the line at `line` starts the header `name`, in any case, with
// blanks allowed before its colon; where its value starts when it does.
std::optional<size_t> headerValueStart(std::string_view bytes, size_t line, std::string_view name) {
    if (bytes.size() - line < name.size()) return std::nullopt;
    for (size_t i = 0; i < name.size(); ++i)
        if (lower(bytes[line + i]) != name[i]) return std::nullopt;
    size_t at = line + name.size();
    while (at < bytes.size() && isBlank(bytes[at])) ++at;
    if (at >= bytes.size() || bytes[at] != ':') return std::nullopt;
    return at + 1;
}

// The address headers the library parses into address lists.
constexpr std::array<std::string_view, 6> kAddressHeaders = {"sender", "from", "reply-to",
                                                             "to",     "cc",   "bcc"};

// The bytes a parse reads: cut before the line starting "--" past
// `delimiterLines`, and in every line that may be an address header (wherever
// it stands: which lines are headers is the parser's to say) the colons past
// kMostAddressColons as spaces, continuation lines included.
std::string boundedInput(std::string bytes, size_t delimiterLines, bool& cut) {
    size_t delimiters = 0;
    size_t colons = 0;
    bool inAddress = false;
    for (size_t line = 0; line < bytes.size();) {
        size_t end = bytes.find('\n', line);
        end = end == std::string::npos ? bytes.size() : end + 1;
        size_t valueStart = line;
        if (inAddress && !isBlank(bytes[line])) inAddress = false;
        if (!inAddress) {
            for (auto name : kAddressHeaders) {
                if (auto value = headerValueStart(bytes, line, name)) {
                    inAddress = true;
                    colons = 0;
                    valueStart = *value;
                    break;
                }
            }
        }
        if (inAddress) {
            for (size_t i = valueStart; i < end; ++i)
                if (bytes[i] == ':' && ++colons > kMostAddressColons) bytes[i] = ' ';
        }
        if (bytes.compare(line, 2, "--") == 0 && ++delimiters > delimiterLines) {
            bytes.resize(line);
            cut = true;
            break;
        }
        line = end;
    }
    return bytes;
}

std::string lowerCase(const char* text) {
    std::string out = text ? text : "";
    for (char& c : out) c = lower(c);
    return out;
}

// Library text as UTF-8 (it converts what it decodes; raw bytes it could not
// place may remain), without control characters, white space runs as one
// space, trimmed.
std::string readable(const char* text) {
    if (!text) return {};
    std::string_view raw = text;
    std::string utf8 = Unicode::isValidUTF8(raw) ? std::string(raw) : Unicode::latin1ToUTF8(raw);
    Unicode::removeControls(utf8);
    std::string out;
    bool space = false;
    for (char c : utf8) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            space = !out.empty();
            continue;
        }
        if (space) out += ' ';
        space = false;
        out += c;
    }
    return out;
}

std::string addresses(InternetAddressList* list) {
    if (!list || internet_address_list_length(list) == 0) return {};
    GText text(internet_address_list_to_string(list, nullptr, FALSE));
    return readable(text.get());
}

Headers headersOf(GMimeMessage* message) {
    Headers headers;
    headers.from = addresses(g_mime_message_get_from(message));
    headers.to = addresses(g_mime_message_get_to(message));
    headers.cc = addresses(g_mime_message_get_cc(message));
    headers.subject = readable(g_mime_message_get_subject(message));
    headers.date = readable(g_mime_object_get_header(GMIME_OBJECT(message), "Date"));
    return headers;
}

// What the header callback sees: the count so far, the bound, the caller's
// checkpoint and what it threw, and the stream to end when the parse must stop.
struct ParseState {
    size_t headers = 0;
    size_t mostHeaders = 0;
    const std::function<void()>* checkpoint = nullptr;
    std::exception_ptr thrown;
    GMimeStream* stream = nullptr;
    bool stopped = false;
};

// Runs for every header the parser reads, in every part. Nothing may be
// thrown through the library: a stop ends its input where it has read to,
// and it winds down on what it holds.
void onHeader(GMimeParser*, const char*, const char*, gint64, gpointer data) {
    auto* state = static_cast<ParseState*>(data);
    if (state->stopped) return;
    bool stop = ++state->headers > state->mostHeaders;
    if (!stop && *state->checkpoint) {
        try {
            (*state->checkpoint)();
        } catch (...) {
            state->thrown = std::current_exception();
            stop = true;
        }
    }
    if (stop) {
        state->stopped = true;
        g_mime_stream_set_bounds(state->stream, state->stream->bound_start,
                                 g_mime_stream_tell(state->stream));
    }
}

}  // namespace

// The library's objects behind the parts: the message owns them all.
struct Message::Library {
    GObjectOwned<GMimeMessage> message;
    std::vector<GMimeObject*> objects;  // parallel to parts_, borrowed
};

Message::Message() : library_(std::make_unique<Library>()) {}
Message::Message(Message&&) noexcept = default;
Message& Message::operator=(Message&&) noexcept = default;
Message::~Message() = default;

std::optional<Message> Message::parse(std::string bytes, const Bounds& bounds,
                                      const std::function<void()>& checkpoint) {
    initialise();
    bool cut = false;
    bytes = boundedInput(std::move(bytes), bounds.delimiterLines, cut);
    GObjectOwned<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size()));
    bytes = std::string();
    GObjectOwned<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    g_mime_parser_set_format(parser.get(), GMIME_FORMAT_MESSAGE);
    Owned<GMimeParserOptions, g_mime_parser_options_free> options(g_mime_parser_options_new());
    // Raw 8-bit headers are read as UTF-8 when they are, else as the Western
    // charset most such mail was written in.
    const char* fallback[] = {"utf-8", "windows-1252", nullptr};
    g_mime_parser_options_set_fallback_charsets(options.get(), fallback);
    g_mime_parser_options_set_rfc2047_compliance_mode(options.get(), GMIME_RFC_COMPLIANCE_LOOSE);
    g_mime_parser_options_set_parameter_compliance_mode(options.get(), GMIME_RFC_COMPLIANCE_LOOSE);
    g_mime_parser_options_set_address_compliance_mode(options.get(), GMIME_RFC_COMPLIANCE_LOOSE);
    ParseState state;
    state.mostHeaders = bounds.headers;
    state.checkpoint = &checkpoint;
    state.stream = stream.get();
    g_mime_parser_set_header_regex(parser.get(), "^", onHeader, &state);
    GObjectOwned<GMimeMessage> parsed(g_mime_parser_construct_message(parser.get(), options.get()));
    if (state.thrown) std::rethrow_exception(state.thrown);
    // The library files the Content- headers under the body: a message may
    // hold those alone.
    auto headerCount = [](GMimeObject* object) {
        return object ? g_mime_header_list_get_count(g_mime_object_get_header_list(object)) : 0;
    };
    if (!parsed || headerCount(GMIME_OBJECT(parsed.get())) +
                           headerCount(g_mime_message_get_mime_part(parsed.get())) ==
                       0)
        return std::nullopt;

    Message message;
    message.complete_ = !cut && !state.stopped;
    message.headers_ = headersOf(parsed.get());
    // Document order without recursion: each object with its depth and the
    // index of the part that holds it.
    struct Pending {
        GMimeObject* object;
        size_t depth;
        size_t parent;
    };
    constexpr size_t kNoParent = SIZE_MAX;
    std::vector<Pending> pending;
    if (GMimeObject* body = g_mime_message_get_mime_part(parsed.get()))
        pending.push_back({body, 0, kNoParent});
    while (!pending.empty()) {
        Pending next = pending.back();
        pending.pop_back();
        if (next.depth > bounds.depth || message.parts_.size() >= bounds.parts) {
            message.complete_ = false;
            continue;
        }
        GMimeObject* object = next.object;
        Part part;
        part.depth = next.depth;
        if (GMimeContentType* type = g_mime_object_get_content_type(object)) {
            part.mediaType = lowerCase(g_mime_content_type_get_media_type(type)) + "/" +
                             lowerCase(g_mime_content_type_get_media_subtype(type));
            part.charset = readable(g_mime_content_type_get_parameter(type, "charset"));
        }
        // A type without its subtype ("text") the library reads as text but
        // names application/octet-stream; the standard's default is plain text.
        if (GMIME_IS_TEXT_PART(object) && !part.mediaType.starts_with("text/"))
            part.mediaType = "text/plain";
        if (GMimeContentDisposition* disposition = g_mime_object_get_content_disposition(object))
            part.attachment = g_mime_content_disposition_is_attachment(disposition);
        const char* name = g_mime_object_get_content_disposition_parameter(object, "filename");
        if (!name) name = g_mime_object_get_content_type_parameter(object, "name");
        part.fileName = readable(name);

        std::vector<GMimeObject*> children;
        if (GMIME_IS_MULTIPART(object)) {
            part.shape = Shape::multipart;
            auto* multipart = GMIME_MULTIPART(object);
            for (int i = 0, n = g_mime_multipart_get_count(multipart); i < n; ++i)
                children.push_back(g_mime_multipart_get_part(multipart, i));
        } else if (GMIME_IS_MESSAGE_PART(object)) {
            part.shape = Shape::message;
            if (GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object))) {
                part.headers = headersOf(inner);
                if (GMimeObject* body = g_mime_message_get_mime_part(inner))
                    children.push_back(body);
            }
        }
        const size_t index = message.parts_.size();
        if (next.parent != kNoParent) message.parts_[next.parent].children.push_back(index);
        message.parts_.push_back(std::move(part));
        message.library_->objects.push_back(object);
        for (auto child = children.rbegin(); child != children.rend(); ++child)
            pending.push_back({*child, next.depth + 1, index});
    }
    message.library_->message = std::move(parsed);
    return message;
}

Content Message::content(size_t part, int64_t most,
                         const std::function<void()>& betweenPieces) const {
    Content content;
    if (part >= parts_.size() || !GMIME_IS_PART(library_->objects[part])) return content;
    GMimeDataWrapper* wrapper = g_mime_part_get_content(GMIME_PART(library_->objects[part]));
    if (!wrapper) return content;
    GMimeStream* source = g_mime_data_wrapper_get_stream(wrapper);
    if (!source || g_mime_stream_reset(source) != 0) return content;
    GObjectOwned<GMimeStream> decoded(g_mime_stream_filter_new(source));
    switch (GMimeContentEncoding encoding = g_mime_data_wrapper_get_encoding(wrapper)) {
        case GMIME_CONTENT_ENCODING_BASE64:
        case GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE:
        case GMIME_CONTENT_ENCODING_UUENCODE: {
            GObjectOwned<GMimeFilter> filter(g_mime_filter_basic_new(encoding, FALSE));
            g_mime_stream_filter_add(GMIME_STREAM_FILTER(decoded.get()), filter.get());
            break;
        }
        default:
            break;
    }
    const auto limit = static_cast<size_t>(std::max<int64_t>(most, 0));
    std::string piece(kPiece, '\0');
    while (!g_mime_stream_eos(decoded.get())) {
        if (betweenPieces) betweenPieces();
        ssize_t n = g_mime_stream_read(decoded.get(), piece.data(), piece.size());
        if (n < 0) break;
        content.bytes.append(piece.data(), static_cast<size_t>(n));
        if (content.bytes.size() > limit) {
            content.bytes.resize(limit);
            content.complete = false;
            break;
        }
    }
    return content;
}

}  // namespace MimeMessage
