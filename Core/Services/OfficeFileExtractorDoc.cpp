#include "Core/Services/OfficeFileExtractorDoc.h"

#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "Core/Platform/Unicode.h"
#include "Core/Services/OfficeFileExtractorPackage.h"

namespace OfficeFileExtractor {

namespace {

// Where the header keeps what the reader needs.
constexpr size_t kFlags = 0x0A;
constexpr uint32_t kEncrypted = 0x0100;
constexpr uint32_t kTableOne = 0x0200;
constexpr uint32_t kWord97 = 0xC1;  // the first format version with a piece table
constexpr size_t kCounts = 0x20;    // where the header's counted arrays begin

// Characters of the text stream that are no text, or stand for something else.
constexpr char32_t kFootnoteMark = 0x02;
constexpr char32_t kCellMark = 0x07;
constexpr char32_t kFieldBegin = 0x13, kFieldSeparator = 0x14, kFieldEnd = 0x15;

// The header's view of a document: each story's length in characters, and
// where the tables of the table stream lie.
struct Header {
    // Main text, footnotes, headers, macros, comments, endnotes, text boxes,
    // header text boxes: consecutive ranges of one character sequence.
    std::vector<uint32_t> storyLengths;
    std::vector<std::pair<uint32_t, uint32_t>> tables;  // offset and size, by index
    std::pair<uint32_t, uint32_t> table(size_t index) const {
        return index < tables.size() ? tables[index] : std::pair<uint32_t, uint32_t>{0, 0};
    }
};
enum Story : size_t { main, footnotes, headers, macros, comments, endnotes, textBoxes };
enum Table : size_t {
    footnoteRefs = 2,
    footnoteTexts = 3,
    pieces = 33,
    endnoteRefs = 46,
    endnoteTexts = 47
};

Header headerOf(std::string_view stream) {
    Header header;
    const size_t words = littleEndian(stream, kCounts, 2);
    const size_t longsAt = kCounts + 2 + words * 2;
    const size_t longs = littleEndian(stream, longsAt, 2);
    // Text lengths are the fourth to eleventh of the longs.
    for (size_t i = 3; i < std::min<size_t>(longs, 11); ++i)
        header.storyLengths.push_back(littleEndian(stream, longsAt + 2 + i * 4, 4));
    const size_t pairsAt = longsAt + 2 + longs * 4;
    const size_t pairs = littleEndian(stream, pairsAt, 2);
    for (size_t i = 0; i < pairs && pairsAt + 2 + i * 8 + 8 <= stream.size(); ++i)
        header.tables.emplace_back(littleEndian(stream, pairsAt + 2 + i * 8, 4),
                                   littleEndian(stream, pairsAt + 6 + i * 8, 4));
    return header;
}

// The 8-bit pieces' code page: Windows-1252, whose 0x80-0x9F are not Latin-1's.
char32_t fromCodePage1252(unsigned char byte) {
    static constexpr char16_t high[32] = {
        0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x8D,   0x017D, 0x8F,   0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
    return byte >= 0x80 && byte < 0xA0 ? high[byte - 0x80] : byte;
}

// The document's characters in order, through the piece table: each piece a
// run of characters, 8-bit or UTF-16, somewhere in the text stream. No more
// characters than `most` are taken: pieces may overlap, the stream's bytes
// cannot hold more characters than that.
std::u32string characters(std::string_view stream, std::string_view clx, size_t most,
                          const LocalTextExtractionCore::Checkpoint& checkpoint) {
    // Formatting entries come first, then the piece table.
    size_t at = 0;
    while (at < clx.size() && clx[at] == 0x01) at += 3 + littleEndian(clx, at + 1, 2);
    std::u32string text;
    if (at >= clx.size() || clx[at] != 0x02) return text;
    const size_t size = std::min<size_t>(littleEndian(clx, at + 1, 4), clx.size() - at - 5);
    const std::string_view table = clx.substr(at + 5, size);
    const size_t count = table.size() >= 4 ? (table.size() - 4) / 12 : 0;
    for (size_t i = 0; i < count && text.size() < most; ++i) {
        if (checkpoint && i % 256 == 0) checkpoint();
        const uint32_t start = littleEndian(table, i * 4, 4);
        const uint32_t end = littleEndian(table, i * 4 + 4, 4);
        if (end <= start) continue;
        const uint32_t place = littleEndian(table, (count + 1) * 4 + i * 8 + 2, 4);
        const bool compressed = place & 0x40000000;
        const size_t offset = compressed ? (place & 0x3FFFFFFF) / 2 : (place & 0x3FFFFFFF);
        const size_t length = std::min<size_t>(end - start, most - text.size());
        if (offset >= stream.size()) continue;
        const std::string_view bytes = stream.substr(offset, compressed ? length : length * 2);
        if (compressed) {
            for (unsigned char byte : bytes) text += fromCodePage1252(byte);
            continue;
        }
        for (size_t k = 0; k + 1 < bytes.size(); k += 2) {
            char32_t unit = littleEndian(bytes, k, 2);
            if (unit >= 0xD800 && unit < 0xDC00 && k + 3 < bytes.size()) {
                char32_t low = littleEndian(bytes, k + 2, 2);
                if (low >= 0xDC00 && low < 0xE000) {
                    unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                    k += 2;
                }
            }
            text += unit;
        }
    }
    return text;
}

// The character positions a table of positions lists: n + 1 positions for n
// entries of `entryBytes` each.
std::vector<uint32_t> positions(std::string_view table, size_t entryBytes) {
    std::vector<uint32_t> out;
    if (table.size() < 4) return out;
    const size_t count = (table.size() - 4) / (4 + entryBytes);
    for (size_t i = 0; i <= count; ++i) out.push_back(littleEndian(table, i * 4, 4));
    return out;
}

// Turns a run of characters into lines: fields' codes dropped and their
// results kept, cell marks as tabs and row ends as line ends, the marks of
// notes (`notes`: where each is cited, its mark) where they stand, the notes'
// texts after the paragraph that cites them.
class Writer {
  public:
    std::string text;

    void write(std::u32string_view run, size_t base = 0,
               const std::map<size_t, std::pair<std::string, std::string>>* notes = nullptr) {
        for (size_t i = 0; i < run.size(); ++i) {
            const char32_t c = run[i];
            if (c == kFieldBegin) {
                fields.push_back(true);
                continue;
            }
            if (c == kFieldSeparator) {
                if (!fields.empty()) fields.back() = false;
                continue;
            }
            if (c == kFieldEnd) {
                if (!fields.empty()) fields.pop_back();
                continue;
            }
            if (std::find(fields.begin(), fields.end(), true) != fields.end()) continue;
            if (notes) {
                if (auto note = notes->find(base + i); note != notes->end()) {
                    text += note->second.first;
                    if (!note->second.second.empty()) pending.push_back(note->second.second);
                    // A custom mark's own characters follow its position.
                    if (c == kFootnoteMark) continue;
                }
            }
            character(c);
        }
    }

    // Ends the run's last paragraph.
    void close() {
        fields.clear();
        paragraphEnd();
    }

  private:
    std::vector<bool> fields;  // open fields: true while in their code
    std::vector<std::string> pending;
    bool lastWasCell = false;

    void paragraphEnd() {
        text += '\n';
        for (auto& note : pending) {
            text += note;
            text += '\n';
        }
        pending.clear();
    }

    void character(char32_t c) {
        const bool cell = c == kCellMark;
        if (cell) {
            // A cell mark right after a cell's ends the row.
            if (lastWasCell) {
                if (!text.empty() && text.back() == '\t') text.pop_back();
                paragraphEnd();
            } else {
                text += '\t';
            }
        } else if (c == 0x0D || c == 0x0B || c == 0x0C) {
            paragraphEnd();
        } else if (c == 0x1E) {
            text += '-';  // a hyphen that does not break
        } else if (c == 0x09 || c >= 0x20) {
            if (c != 0xAD && c != 0x1F) Unicode::appendUTF8(text, c);
        }
        lastWasCell = cell;
    }
};

// Lines of `text` trimmed, empty ones dropped, each line once.
std::string distinctLines(std::string_view text) {
    std::set<std::string_view> seen;
    std::string out;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = Unicode::trimWhiteSpace(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.empty() || !seen.insert(line).second) continue;
        if (!out.empty()) out += '\n';
        out += line;
    }
    return out;
}

// Lines trimmed at their ends, runs of empty lines as one, none at either end.
std::string tidyLines(std::string_view text) {
    std::string out;
    bool blank = false;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
        if (line.empty()) {
            blank = !out.empty();
            continue;
        }
        if (!out.empty()) out += blank ? "\n\n" : "\n";
        blank = false;
        out += line;
    }
    return out;
}

}  // namespace

uint32_t littleEndian(std::string_view bytes, size_t at, size_t width) {
    uint32_t value = 0;
    for (size_t i = 0; i < width && at < bytes.size() && i < bytes.size() - at; ++i)
        value |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    return value;
}

std::optional<std::string> docTableStreamName(std::string_view wordDocument) {
    if (wordDocument.size() < kCounts) return std::nullopt;
    return littleEndian(wordDocument, kFlags, 2) & kTableOne ? "1Table" : "0Table";
}

std::optional<std::string> docText(std::string_view stream, std::string_view tableStream,
                                   const LocalTextExtractionCore::Checkpoint& checkpoint) {
    if (stream.size() < kCounts || littleEndian(stream, 0, 2) != 0xA5EC) return std::nullopt;
    if (littleEndian(stream, kFlags, 2) & kEncrypted) throw UnreadablePackage{};
    const Header header = headerOf(stream);
    auto tableBytes = [&](size_t index) {
        auto [offset, size] = header.table(index);
        return offset < tableStream.size() ? tableStream.substr(offset, size) : std::string_view();
    };
    std::u32string all;
    if (littleEndian(stream, 2, 2) >= kWord97) {
        all = characters(stream, tableBytes(pieces), stream.size(), checkpoint);
    } else {
        // Older versions keep their text in one 8-bit run between two offsets.
        const uint32_t from = littleEndian(stream, 0x18, 4), to = littleEndian(stream, 0x1C, 4);
        if (from < to && from < stream.size())
            for (unsigned char byte : stream.substr(from, to - from)) all += fromCodePage1252(byte);
    }
    // Each story's range of characters, in the header's order.
    std::vector<std::pair<size_t, size_t>> stories;
    size_t start = 0;
    for (uint32_t length : header.storyLengths) {
        const size_t from = std::min(start, all.size());
        start = std::min<size_t>(start + length, all.size());
        stories.emplace_back(from, start);
    }
    if (stories.empty()) stories.emplace_back(0, all.size());
    auto story = [&](size_t s) {
        if (s >= stories.size()) return std::u32string_view();
        return std::u32string_view(all).substr(stories[s].first,
                                               stories[s].second - stories[s].first);
    };

    // Notes: the n-th reference in the body cites the n-th text of its story.
    std::map<size_t, std::pair<std::string, std::string>> notes;
    for (bool endnote : {false, true}) {
        const auto refs = positions(tableBytes(endnote ? endnoteRefs : footnoteRefs), 2);
        const auto texts = positions(tableBytes(endnote ? endnoteTexts : footnoteTexts), 0);
        const auto body = story(endnote ? endnotes : footnotes);
        for (size_t i = 0; i + 1 < refs.size(); ++i) {
            std::string noteText;
            if (i + 1 < texts.size() && texts[i] < texts[i + 1] && texts[i] < body.size()) {
                Writer note;
                note.write(body.substr(texts[i], texts[i + 1] - texts[i]));
                noteText = distinctLines(note.text);
            }
            // Auto-numbered marks are counted as word processors show them;
            // a custom mark is its own text.
            const bool numbered = refs[i] < all.size() && all[refs[i]] == kFootnoteMark;
            const std::string mark =
                numbered ? numeral(static_cast<int64_t>(i + 1),
                                   endnote ? Numerals::lowerRoman : Numerals::decimal)
                         : std::string();
            notes[refs[i]] = {mark, noteText};
        }
    }
    if (checkpoint) checkpoint();

    Writer body;
    body.write(story(main), 0, &notes);
    body.close();
    std::string text = tidyLines(body.text);
    // Text boxes, then headers and footers (repeated in every section).
    for (size_t s : {size_t{textBoxes}, size_t{headers}}) {
        Writer other;
        other.write(story(s));
        other.close();
        std::string lines = distinctLines(other.text);
        if (lines.empty()) continue;
        if (!text.empty()) text += "\n\n";
        text += lines;
    }
    if (Unicode::trimWhiteSpace(text).empty()) return std::nullopt;
    return text;
}

std::optional<std::string> extractDoc(Package& package) {
    auto stream = package.entry("WordDocument");
    if (!stream) return std::nullopt;
    auto tableName = docTableStreamName(*stream);
    if (!tableName) return std::nullopt;
    // Encryption is told before the table stream is read.
    if (littleEndian(*stream, kFlags, 2) & kEncrypted) throw UnreadablePackage{};
    auto table = package.entry(*tableName);
    return docText(*stream, table ? *table : std::string_view(), [&] { package.checkpoint(); });
}

}  // namespace OfficeFileExtractor
