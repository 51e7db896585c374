#include "Core/Services/LocalTextExtractionCoreMail.h"

#include <algorithm>
#include <chrono>
#include <new>

#include "Core/Platform/FileSystem.h"
#include "Core/Platform/MimeMessage.h"
#include "Core/Platform/Process.h"
#include "Core/Platform/TextEncoding.h"
#include "Core/Platform/Unicode.h"
#include "Core/Services/BudgetedText.h"
#include "Core/Services/CostLimits.h"
#include "Core/Services/LocalTextExtractionCoreHTML.h"
#include "Core/Services/LocalTextExtractionCoreRTF.h"
#include "Core/Services/OfficeFileExtractorPackage.h"

namespace LocalTextExtractionCore {

namespace {

using MimeMessage::Message;
using MimeMessage::Part;
using MimeMessage::Shape;

// Media types of the kinds the worker reads, as mail programs label them.
struct MediaKind {
    std::string_view mediaType;
    Kind kind;
};
constexpr MediaKind kMediaKinds[] = {
    {"application/pdf", Kind::pdf},
    {"application/x-pdf", Kind::pdf},
    {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", Kind::docx},
    {"application/vnd.ms-word.document.macroenabled.12", Kind::docx},
    {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", Kind::xlsx},
    {"application/vnd.ms-excel.sheet.macroenabled.12", Kind::xlsx},
    {"application/vnd.openxmlformats-officedocument.presentationml.presentation", Kind::pptx},
    {"application/vnd.ms-powerpoint.presentation.macroenabled.12", Kind::pptx},
    {"application/vnd.oasis.opendocument.text", Kind::odt},
    {"application/vnd.oasis.opendocument.spreadsheet", Kind::ods},
    {"application/vnd.oasis.opendocument.presentation", Kind::odp},
    {"application/epub+zip", Kind::epub},
    {"application/msword", Kind::doc},
    {"application/vnd.ms-excel", Kind::xls},
    {"application/vnd.ms-powerpoint", Kind::ppt},
    {"application/rtf", Kind::rtf},
    {"application/x-rtf", Kind::rtf},
    {"text/rtf", Kind::rtf},
    {"text/html", Kind::html},
    {"application/xhtml+xml", Kind::html},
    {"text/plain", Kind::plainText},
    // A message the library left whole (one sent in base64, against the rules).
    {"message/rfc822", Kind::eml},
    {"message/global", Kind::eml},
};

// File name extensions, for attachments sent as "application/octet-stream".
struct ExtensionKind {
    std::string_view extension;
    Kind kind;
};
constexpr ExtensionKind kExtensionKinds[] = {
    {"pdf", Kind::pdf},       {"docx", Kind::docx},      {"docm", Kind::docx},
    {"xlsx", Kind::xlsx},     {"xlsm", Kind::xlsx},      {"pptx", Kind::pptx},
    {"pptm", Kind::pptx},     {"odt", Kind::odt},        {"ods", Kind::ods},
    {"odp", Kind::odp},       {"epub", Kind::epub},      {"rtf", Kind::rtf},
    {"html", Kind::html},     {"htm", Kind::html},       {"xhtml", Kind::html},
    {"txt", Kind::plainText}, {"text", Kind::plainText}, {"md", Kind::plainText},
    {"csv", Kind::plainText}, {"tsv", Kind::plainText},  {"log", Kind::plainText},
    {"doc", Kind::doc},       {"dot", Kind::doc},        {"xls", Kind::xls},
    {"xlt", Kind::xls},       {"ppt", Kind::ppt},        {"pps", Kind::ppt},
    {"pot", Kind::ppt},       {"eml", Kind::eml},
};

// Parts that sign, encrypt or describe another: no content a reader sees.
constexpr std::string_view kSilentTypes[] = {
    "application/pgp-signature", "application/pkcs7-signature", "application/x-pkcs7-signature",
    "application/pgp-encrypted", "application/pgp-keys",
};

std::string lowerCase(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool isASCII(std::string_view bytes) {
    return std::all_of(bytes.begin(), bytes.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// "\r\n" as "\n": line ends of the transport, not of the text. Control
// characters go too, before the text is trimmed into the layout.
void unixLines(std::string& text) {
    Unicode::removeControls(text);
    size_t out = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        text[out++] = text[i];
    }
    text.resize(out);
}

// A part's bytes as text: in the charset it declares, except that text in
// valid UTF-8 beyond ASCII stays UTF-8 whatever it declares (as it does in
// HTML and plain text files); without a declaration, or one no converter
// knows, as a file of its kind is decoded.
std::string decodedText(std::string bytes, const std::string& charset,
                        TextEncoding::Declarations declarations) {
    if (!charset.empty()) {
        if (!isASCII(bytes) && Unicode::isValidUTF8(bytes)) {
            if (bytes.starts_with("\xEF\xBB\xBF")) bytes.erase(0, 3);
            return bytes;
        }
        if (auto text = TextEncoding::decodeLabelled(bytes, charset)) return *text;
    }
    return TextEncoding::toUTF8(std::move(bytes), declarations, false);
}

// What the message may cost, its attachments and the messages inside it
// together: the bytes decoded and inflated, and processor time, as for a
// package of the message's size.
class Budget {
  public:
    Budget(int64_t messageBytes, const Checkpoint& request)
        : bytes_(CostLimits::packageInflatedBytesFor(messageBytes)), request_(request) {
        const auto now = Process::threadTime();
        const auto time = CostLimits::packageTimeFor(messageBytes);
        timeEnds_ = time > std::chrono::nanoseconds::max() - now ? std::chrono::nanoseconds::max()
                                                                 : now + time;
    }

    void check() const {
        if (request_) request_();
        if (Process::threadTime() >= timeEnds_) throw DeadlineExceeded{};
    }
    Checkpoint checkpoint() const {
        return [this] { check(); };
    }
    int64_t bytesLeft() const { return std::max<int64_t>(bytes_ - spent_, 0); }
    void spend(int64_t bytes) { spent_ += bytes; }
    std::chrono::nanoseconds timeLeft() const {
        return std::max(timeEnds_ - Process::threadTime(), std::chrono::nanoseconds(0));
    }

  private:
    int64_t bytes_;
    int64_t spent_ = 0;
    Checkpoint request_;
    std::chrono::nanoseconds timeEnds_;
};

std::string headerLines(const MimeMessage::Headers& headers) {
    std::string lines;
    auto add = [&](std::string_view name, const std::string& value) {
        if (value.empty()) return;
        if (!lines.empty()) lines += '\n';
        lines += name;
        lines += ": ";
        lines += value;
    };
    add("From", headers.from);
    add("To", headers.to);
    add("Cc", headers.cc);
    add("Subject", headers.subject);
    add("Date", headers.date);
    return lines;
}

std::string mark(std::string_view what) {
    return "\u2026 (" + std::string(what) + ")";
}

// Why an attachment's text is missing.
struct TooLarge {};
struct Unreadable {};

// Writes one message (and the messages attached to it) into the text.
class MailReader {
  public:
    MailReader(const Limits& limits, Budget& budget, BudgetedText& out, size_t attachedDepth)
        : limits_(limits), budget_(budget), out_(out), attachedDepth_(attachedDepth) {}

    void read(const Message& message) {
        block(headerLines(message.headers()));
        if (!message.parts().empty()) walk(message, 0);
        if (!message.complete()) block(mark("more parts truncated"));
    }

  private:
    // A block of text after a blank line; control characters and white space
    // at its ends dropped.
    void block(std::string text) {
        Unicode::removeControls(text);
        std::string_view trimmed = Unicode::trimWhiteSpace(text);
        if (!trimmed.empty()) OfficeFileExtractor::appendAfterBlankLine(out_, trimmed);
    }
    // Lines under the attachment's heading, without control characters and
    // white space at their ends.
    void line(std::string text) {
        Unicode::removeControls(text);
        std::string_view trimmed = Unicode::trimWhiteSpace(text);
        if (trimmed.empty() || out_.full()) return;
        out_.append('\n');
        out_.append(trimmed);
    }
    void heading(const std::string& name) {
        block(name.empty() ? "[Attachment]" : "[Attachment: " + name + "]");
    }

    int64_t characters() const { return std::max<int64_t>(limits_.textCharacters, 0); }

    void walk(const Message& message, size_t index) {
        if (out_.full()) return;
        budget_.check();
        const Part& part = message.parts()[index];
        switch (part.shape) {
            case Shape::multipart:
                if (part.mediaType == "multipart/alternative") {
                    alternative(message, part);
                } else {
                    // The resources of an HTML body (its pictures) are no attachments.
                    const bool related = part.mediaType == "multipart/related";
                    for (size_t i = 0; i < part.children.size(); ++i)
                        if (!related || i == 0 || message.parts()[part.children[i]].attachment)
                            walk(message, part.children[i]);
                }
                return;
            case Shape::message:
                heading(part.fileName.empty() ? part.headers.subject : part.fileName);
                line(headerLines(part.headers));
                for (size_t child : part.children) walk(message, child);
                return;
            case Shape::leaf:
                if (std::find(std::begin(kSilentTypes), std::end(kSilentTypes), part.mediaType) !=
                    std::end(kSilentTypes))
                    return;
                if (isBody(part))
                    block(bodyText(message, index).value_or(""));
                else
                    attachment(message, index);
                return;
        }
    }

    static bool isBody(const Part& part) {
        return part.shape == Shape::leaf && !part.attachment && part.fileName.empty() &&
               (part.mediaType == "text/plain" || part.mediaType == "text/html");
    }

    // Of alternatives, the plain text when it says anything, else the HTML,
    // else the first that holds parts of its own.
    void alternative(const Message& message, const Part& part) {
        std::optional<size_t> plain, html, nested;
        for (size_t child : part.children) {
            const Part& candidate = message.parts()[child];
            if (candidate.attachment) continue;
            if (candidate.shape == Shape::multipart && !nested) nested = child;
            if (!isBody(candidate)) continue;
            if (candidate.mediaType == "text/plain" && !plain) plain = child;
            if (candidate.mediaType == "text/html" && !html) html = child;
        }
        if (plain) {
            auto text = bodyText(message, *plain);
            if (text && !Unicode::trimWhiteSpace(*text).empty()) return block(*text);
        }
        if (html) return walk(message, *html);
        if (nested) walk(message, *nested);
    }

    // The content of a part, at most the bytes its kind reads and what the
    // message has left; TooLarge when that cut it short.
    std::string content(const Message& message, size_t index, int64_t kindBytes,
                        bool cutIsTooLarge) {
        const int64_t left = budget_.bytesLeft();
        auto content = message.content(index, std::min(kindBytes, left), budget_.checkpoint());
        budget_.spend(static_cast<int64_t>(content.bytes.size()));
        if (!content.complete && (cutIsTooLarge || left < kindBytes)) throw TooLarge{};
        return std::move(content.bytes);
    }

    // A text/plain or text/html part as the body shows it; nothing when empty.
    std::optional<std::string> bodyText(const Message& message, size_t index) {
        const Part& part = message.parts()[index];
        if (part.mediaType == "text/html") {
            std::string bytes;
            try {
                bytes = content(message, index, limits_.htmlBytes, false);
            } catch (const TooLarge&) {
                return std::nullopt;
            }
            return text(
                decodedText(std::move(bytes), part.charset, TextEncoding::Declarations::html),
                limits_);
        }
        std::string bytes;
        try {
            bytes = content(message, index, kPlainTextMostBytes, false);
        } catch (const TooLarge&) {
            return std::nullopt;
        }
        std::string text =
            decodedText(std::move(bytes), part.charset, TextEncoding::Declarations::xmlOnly);
        unixLines(text);
        return text;
    }

    void attachment(const Message& message, size_t index) {
        const Part& part = message.parts()[index];
        auto kind = attachmentKind(part.mediaType, part.fileName);
        // An unnamed part of no kind read (a picture in the text) shows nothing.
        if (part.fileName.empty() && !kind) return;
        heading(part.fileName);
        if (!kind || out_.full()) return;
        try {
            attachedText(message, index, *kind);
        } catch (const DeadlineExceeded&) {
            throw;
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const TooLarge&) {
            line(mark("attachment too large to read"));
        } catch (const LimitExceeded&) {
            line(mark("attachment too large to read"));
        } catch (...) {
            line(mark("attachment could not be read"));
        }
    }

    // The bytes an attachment of `kind` may hold: the byte limit of its kind;
    // for text what one answer can carry, whatever the character limit, so a
    // charset is detected from the same bytes however much is asked.
    int64_t kindBytes(Kind kind) const {
        return kind == Kind::plainText ? kPlainTextMostBytes : byteLimit(kind, limits_);
    }

    // The text of an attachment of `kind` under its heading.
    void attachedText(const Message& message, size_t index, Kind kind) {
        // A prefix of HTML or plain text reads as that much of the text; any
        // other kind read from part of its bytes would mislead.
        const bool prefixReads = kind == Kind::html || kind == Kind::plainText;
        readAs(content(message, index, kindBytes(kind), !prefixReads), kind,
               message.parts()[index].charset);
    }

    void readAs(std::string bytes, Kind kind, const std::string& charset) {
        switch (kind) {
            case Kind::pdf:
                return pdf(std::move(bytes));
            case Kind::docx:
            case Kind::xlsx:
            case Kind::pptx:
            case Kind::odt:
            case Kind::ods:
            case Kind::odp:
            case Kind::epub:
            case Kind::xls:
            case Kind::ppt:
                return package(std::move(bytes), kind);
            case Kind::doc:
                // Word processors save RTF under this name too.
                if (bytes.starts_with("{\\rtf"))
                    return readAs(std::move(bytes), Kind::rtf, charset);
                return package(std::move(bytes), kind);
            case Kind::rtf: {
                auto text = rtfText(bytes, characters(), budget_.checkpoint());
                if (!text) throw Unreadable{};
                return line(std::move(*text));
            }
            case Kind::html:
                return line(
                    text(decodedText(std::move(bytes), charset, TextEncoding::Declarations::html),
                         limits_)
                        .value_or(""));
            case Kind::plainText: {
                std::string text =
                    decodedText(std::move(bytes), charset, TextEncoding::Declarations::xmlOnly);
                unixLines(text);
                return line(std::move(text));
            }
            case Kind::eml:
                return attachedMessage(std::move(bytes));
        }
    }

    // The PDF reader takes a path: the bytes are given one in memory.
    void pdf(std::string bytes) {
        auto file = FileSystem::MemoryFile::holding(bytes);
        if (!file) throw Unreadable{};
        bytes = std::string();
        Outcome outcome = extractPDF(file->path(), limits_, budget_.checkpoint());
        if (outcome.failure == Failure::failed) throw Unreadable{};
        line(outcome.text.value_or(""));
        const int64_t unread =
            outcome.measured ? *outcome.measured - std::max<int64_t>(limits_.pdfPages, 0) : 0;
        if (outcome.failure == Failure::limit && unread > 0)
            line(OfficeFileExtractor::truncationMark(static_cast<size_t>(unread), "pages"));
    }

    // A package inflates within what the message has left, in bytes and time.
    void package(std::string bytes, Kind kind) {
        OfficeFileExtractor::PackageLimits bounds{limits_.archiveEntryBytes, budget_.bytesLeft(),
                                                  budget_.timeLeft()};
        using OfficeFileExtractor::Package;
        const bool compound = kind == Kind::doc || kind == Kind::xls || kind == Kind::ppt;
        auto opened =
            compound ? Package::compoundInMemory(std::move(bytes), bounds, budget_.checkpoint())
                     : Package::inMemory(std::move(bytes), bounds, budget_.checkpoint());
        std::optional<std::string> text;
        try {
            text = packageText(opened, kind, characters(), 0);
        } catch (...) {
            budget_.spend(opened.inflatedBytes());
            throw;
        }
        budget_.spend(opened.inflatedBytes());
        line(text.value_or(""));
    }

    void attachedMessage(std::string bytes) {
        if (attachedDepth_ >= kMostAttachedMessageDepth) {
            line(mark("attached message nested too deep"));
            return;
        }
        auto inner = Message::parse(std::move(bytes), {}, budget_.checkpoint());
        if (!inner) throw Unreadable{};
        line(headerLines(inner->headers()));
        MailReader nested(limits_, budget_, out_, attachedDepth_ + 1);
        if (!inner->parts().empty()) nested.walk(*inner, 0);
        if (!inner->complete()) nested.block(mark("more parts truncated"));
    }

    const Limits& limits_;
    Budget& budget_;
    BudgetedText& out_;
    size_t attachedDepth_;
};

}  // namespace

std::optional<Kind> attachmentKind(std::string_view mediaType, std::string_view fileName) {
    for (const auto& entry : kMediaKinds)
        if (entry.mediaType == mediaType) return entry.kind;
    if (size_t dot = fileName.rfind('.'); dot != std::string_view::npos) {
        const std::string extension = lowerCase(fileName.substr(dot + 1));
        for (const auto& entry : kExtensionKinds)
            if (entry.extension == extension) return entry.kind;
    }
    if (mediaType.starts_with("text/") || mediaType.starts_with("message/")) return Kind::plainText;
    return std::nullopt;
}

std::optional<std::string> mailText(std::string bytes, const Limits& limits,
                                    const Checkpoint& checkpoint, int64_t skipped) {
    Budget budget(static_cast<int64_t>(bytes.size()), checkpoint);
    auto message = Message::parse(std::move(bytes), {}, budget.checkpoint());
    if (!message) return std::nullopt;
    BudgetedText out(limits.textCharacters, skipped);
    MailReader(limits, budget, out, 0).read(*message);
    return out.release();
}

}  // namespace LocalTextExtractionCore
