// Cutting an answer's text so that its line fits the message limit. Apart from
// the wire coder because it counts characters, which the client never needs.
#include "Core/Services/LocalOCRWorkerProtocolFit.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "Core/Platform/Unicode.h"
#include "Core/Services/LocalOCRWorkerProtocol.h"

namespace LocalOCRWorkerWire {

namespace {

// How many bytes `byte` takes inside a JSON string as the writer escapes it.
size_t escapedSize(unsigned char byte) {
    switch (byte) {
        case '"':
        case '\\':
        case '\b':
        case '\f':
        case '\n':
        case '\r':
        case '\t':
            return 2;
        default:
            return byte < 0x20 ? 6 : 1;
    }
}

// The longest prefix of `text` whose escaped form takes at most `room` bytes,
// ending at a character boundary.
size_t fittingPrefix(std::string_view text, size_t room) {
    size_t used = 0;
    size_t end = 0;
    while (end < text.size()) {
        size_t next = used + escapedSize(static_cast<unsigned char>(text[end]));
        if (next > room) break;
        used = next;
        ++end;
    }
    if (end == text.size()) return end;
    if (!Unicode::isValidUTF8(text)) {
        // Not cut inside a sequence; what is no UTF-8 is replaced when written.
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
        return end;
    }
    // The last character counted in the prefix may go on past its end.
    const int64_t characters = Unicode::countCharacters(text.substr(0, end));
    for (int64_t keep = characters; keep > 0; --keep) {
        auto bytes = Unicode::cutAfterCharacters(text, keep);
        if (bytes && *bytes <= end) return *bytes;
    }
    return 0;
}

}  // namespace

std::string encodeWithinLimit(LocalOCRWorkerResponse response) {
    std::string whole = encodeUnbounded(response);
    if (whole.size() < maximumMessageBytes) {
        whole.push_back('\n');
        return whole;
    }
    std::string* text = nullptr;
    if (response.result) {
        text = &response.result->text;
        response.result->outputTruncated = true;
    } else if (response.extraction && response.extraction->text) {
        text = &*response.extraction->text;
        if (!response.extraction->failure) {
            // The whole line as it would have been written, its line feed included,
            // as the limit counts it; always more than the limit.
            response.extraction->failure = LocalTextExtractionCore::Failure::limit;
            response.extraction->measured = static_cast<int64_t>(whole.size()) + 1;
        }
    }
    if (!text) return encode(response);  // nothing to cut: fails as encode does
    whole = {};
    std::string full = std::move(*text);
    text->clear();
    const size_t overhead = encodeUnbounded(response).size();
    size_t room = maximumMessageBytes - 1 > overhead ? maximumMessageBytes - 1 - overhead : 0;
    // Bytes that are no UTF-8 grow when replaced; each round takes off what overflowed.
    for (int round = 0; round < 8; ++round) {
        *text = full.substr(0, fittingPrefix(full, room));
        std::string line = encodeUnbounded(response);
        if (line.size() < maximumMessageBytes) return line + '\n';
        const size_t over = line.size() - (maximumMessageBytes - 1);
        room = room > over ? room - over : 0;
    }
    text->clear();
    return encode(response);
}

}  // namespace LocalOCRWorkerWire
