// The binary workbook's record stream: the global part (strings, formats, cell
// styles, date system, the sheets and where each starts), then one part per
// sheet with its cell records.

#include "Core/Services/OfficeFileExtractorXls.h"

#include <algorithm>
#include <bit>
#include <map>
#include <utility>
#include <vector>

#include "Core/Platform/TextEncoding.h"
#include "Core/Platform/Unicode.h"
#include "Core/Services/BudgetedText.h"
#include "Core/Services/LocalOCRWorkerWireLimits.h"
#include "Core/Services/OfficeFileExtractor.h"
#include "Core/Services/OfficeFileExtractorNumberFormat.h"
#include "Core/Services/OfficeFileExtractorPackage.h"
#include "Core/Services/OfficeFileExtractorXlsx.h"

namespace OfficeFileExtractor {

namespace {

using LocalTextExtractionCore::Checkpoint;

// The record types this reader reads.
enum Type : uint16_t {
    bof = 0x0809,
    eof = 0x000A,
    filePass = 0x002F,
    codePage = 0x0042,
    dateMode = 0x0022,
    format = 0x041E,
    xf = 0x00E0,
    sst = 0x00FC,
    continuation = 0x003C,
    boundSheet = 0x0085,
    labelSst = 0x00FD,
    label = 0x0204,
    richString = 0x00D6,
    number = 0x0203,
    rk = 0x027E,
    mulRk = 0x00BD,
    boolErr = 0x0205,
    formula = 0x0006,
    string = 0x0207,
};
// The first record of a stream of versions 2, 3 and 4.
constexpr uint16_t olderBofs[] = {0x0009, 0x0209, 0x0409};

constexpr uint16_t biff8Version = 0x0600;
constexpr uint16_t biff5Version = 0x0500;
// A version 8 sheet has this many rows; version 5 fewer.
constexpr size_t mostRows = 65536;
// A sheet holds the values of its first rows up to this many bytes: the text
// takes no more than an answer line's bytes (BudgetedText), so rows past them
// never show.
constexpr size_t mostHeldBytes = LocalOCRWorkerWire::maximumMessageBytes + 1;

uint32_t littleEndian(std::string_view data, size_t at, size_t bytes) {
    uint32_t value = 0;
    for (size_t k = bytes; k-- > 0;)
        value = value << 8 | (at + k < data.size() ? static_cast<unsigned char>(data[at + k]) : 0);
    return value;
}
uint16_t u16(std::string_view data, size_t at) {
    return static_cast<uint16_t>(littleEndian(data, at, 2));
}
uint32_t u32(std::string_view data, size_t at) {
    return littleEndian(data, at, 4);
}
double f64(std::string_view data, size_t at) {
    uint64_t bits = u32(data, at) | uint64_t{u32(data, at + 4)} << 32;
    return std::bit_cast<double>(bits);
}

// A number in the packed 32-bit form: a whole number in its upper 30 bits, or
// the upper 30 bits of a double; either divided by 100 when bit 0 says so.
double rkNumber(uint32_t rk) {
    double value = (rk & 2) != 0 ? static_cast<double>(static_cast<int32_t>(rk) >> 2)
                                 : std::bit_cast<double>(uint64_t{rk & 0xFFFFFFFCu} << 32);
    return (rk & 1) != 0 ? value / 100 : value;
}

const char* errorText(uint8_t code) {
    switch (code) {
        case 0x00:
            return "#NULL!";
        case 0x07:
            return "#DIV/0!";
        case 0x0F:
            return "#VALUE!";
        case 0x17:
            return "#REF!";
        case 0x1D:
            return "#NAME?";
        case 0x24:
            return "#NUM!";
        case 0x2A:
            return "#N/A";
        case 0x2B:
            return "#GETTING_DATA";
        default:
            return "";
    }
}

struct Record {
    uint16_t type = 0;
    std::string_view data;
    size_t offset = 0;
};

// The records of the stream from an offset on, each its type, length and data.
class Records {
  public:
    Records(std::string_view stream, size_t at, const Checkpoint& checkpoint)
        : stream_(stream), at_(at), checkpoint_(checkpoint) {}

    // Nothing at the end of the stream, at a record cut short by it, or past
    // the most records one walk reads.
    std::optional<Record> next() {
        if (at_ + 4 > stream_.size() || read_ >= kXlsMostRecords) return std::nullopt;
        if (++read_ % kXlsCheckpointRecords == 0 && checkpoint_) checkpoint_();
        const size_t length = u16(stream_, at_ + 2);
        if (stream_.size() - at_ - 4 < length) return std::nullopt;
        Record record{u16(stream_, at_), stream_.substr(at_ + 4, length), at_};
        at_ += 4 + length;
        return record;
    }

    // The data of `first` and of the continuation records right after it.
    std::vector<std::string_view> continued(std::string_view first) {
        std::vector<std::string_view> pieces{first};
        while (at_ + 4 <= stream_.size() && u16(stream_, at_) == Type::continuation) {
            auto record = next();
            if (!record) break;
            pieces.push_back(record->data);
        }
        return pieces;
    }

  private:
    std::string_view stream_;
    size_t at_;
    const Checkpoint& checkpoint_;
    size_t read_ = 0;
};

// The bytes of a record and its continuation records, read as one: numbers
// and skipped parts run on across the records, while characters that go on in
// the next record start there with a fresh flags byte saying whether they take
// one byte each or two.
class Pieces {
  public:
    explicit Pieces(std::vector<std::string_view> pieces) : pieces_(std::move(pieces)) {}
    explicit Pieces(std::string_view data) : pieces_{data} {}

    bool atEnd() {
        settle();
        return piece_ >= pieces_.size();
    }

    // A little-endian number of `bytes` bytes; nothing past the end.
    std::optional<uint32_t> number(size_t bytes) {
        uint32_t value = 0;
        for (size_t k = 0; k < bytes; ++k) {
            if (atEnd()) return std::nullopt;
            value |= uint32_t{static_cast<unsigned char>(pieces_[piece_][at_++])} << (8 * k);
        }
        return value;
    }

    void skip(uint64_t bytes) {
        while (bytes > 0 && !atEnd()) {
            size_t step = static_cast<size_t>(std::min<uint64_t>(bytes, left()));
            at_ += step;
            bytes -= step;
        }
    }

    // `count` bytes as they stand, fewer at the end.
    std::string_view bytes(size_t count, std::string& buffer) {
        buffer.clear();
        while (buffer.size() < count && !atEnd()) {
            size_t step = std::min(count - buffer.size(), left());
            buffer.append(pieces_[piece_].substr(at_, step));
            at_ += step;
        }
        return buffer;
    }

    // `count` characters as UTF-8, one byte each (the first 256 code points) or
    // two (UTF-16, little-endian) as `wide` says, and as each further record's
    // flags byte says; fewer at the end.
    void characters(size_t count, bool wide, std::string& out) {
        char16_t high = 0;
        while (count > 0 && piece_ < pieces_.size()) {
            if (at_ >= pieces_[piece_].size()) {
                if (piece_ + 1 >= pieces_.size()) break;
                ++piece_;
                at_ = 0;
                auto flags = number(1);
                if (!flags) break;
                wide = (*flags & 1) != 0;
                continue;
            }
            std::string_view piece = pieces_[piece_];
            if (!wide) {
                size_t step = std::min(count, piece.size() - at_);
                for (char c : piece.substr(at_, step))
                    Unicode::appendUTF8(out, static_cast<unsigned char>(c));
                at_ += step;
                count -= step;
                continue;
            }
            if (piece.size() - at_ < 2) {  // half a character: no text
                at_ = piece.size();
                continue;
            }
            auto unit = static_cast<char16_t>(u16(piece, at_));
            at_ += 2;
            --count;
            if (high != 0 && unit >= 0xDC00 && unit <= 0xDFFF) {
                Unicode::appendUTF8(
                    out, 0x10000 + ((char32_t{high} - 0xD800) << 10) + (char32_t{unit} - 0xDC00));
                high = 0;
                continue;
            }
            if (high != 0) Unicode::appendUTF8(out, 0xFFFD);
            high = 0;
            if (unit >= 0xD800 && unit <= 0xDBFF)
                high = unit;
            else
                Unicode::appendUTF8(out, unit >= 0xDC00 && unit <= 0xDFFF ? 0xFFFD : unit);
        }
        if (high != 0) Unicode::appendUTF8(out, 0xFFFD);
    }

  private:
    size_t left() const { return pieces_[piece_].size() - at_; }
    // Onto the next piece that has bytes left.
    void settle() {
        while (piece_ < pieces_.size() && at_ >= pieces_[piece_].size()) {
            ++piece_;
            at_ = 0;
        }
    }

    std::vector<std::string_view> pieces_;
    size_t piece_ = 0;
    size_t at_ = 0;
};

// How the stream writes its strings: in version 8 a flags byte after the
// length chooses one or two bytes a character, and may announce formatting
// runs and phonetic data after the characters, which are skipped; in version 5
// each character is one byte of the workbook's code page.
class StringReader {
  public:
    bool biff8 = true;

    void setCodePage(uint16_t page) {
        // Two code pages of older writers: Macintosh Roman and windows-1252.
        int64_t number = page == 0x8000 ? 10000 : page == 0x8001 ? 1252 : page;
        const char* name = TextEncoding::encodingOfCodePage(number);
        if (name) decoder_ = TextEncoding::Decoder::open(name);
    }

    // A string whose length takes `lengthBytes` bytes, appended to `out`;
    // false when the data ends before its length.
    bool read(Pieces& in, size_t lengthBytes, std::string& out) {
        auto length = in.number(lengthBytes);
        if (!length) return false;
        if (!biff8) {
            std::string_view bytes = in.bytes(*length, buffer_);
            decode(bytes, out);
            return true;
        }
        auto flags = in.number(1);
        if (!flags) return false;
        uint32_t runs = 0, phonetic = 0;
        if ((*flags & 0x08) != 0) runs = in.number(2).value_or(0);
        if ((*flags & 0x04) != 0) phonetic = in.number(4).value_or(0);
        in.characters(*length, (*flags & 0x01) != 0, out);
        in.skip(uint64_t{runs} * 4 + phonetic);
        return true;
    }

    std::string read(std::string_view data, size_t lengthBytes) {
        Pieces in(data);
        std::string out;
        read(in, lengthBytes, out);
        return out;
    }

  private:
    void decode(std::string_view bytes, std::string& out) {
        if (std::all_of(bytes.begin(), bytes.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
            out.append(bytes);
        } else if (decoder_) {
            decoder_->decode(bytes, true, out);
        } else {
            out += Unicode::latin1ToUTF8(bytes);
        }
    }

    std::optional<TextEncoding::Decoder> decoder_ = TextEncoding::Decoder::open("windows-1252");
    std::string buffer_;
};

struct ListedSheet {
    std::string name;
    uint32_t offset;
};

// What the global part holds for the sheets.
struct Globals {
    StringReader strings;
    SharedStrings sharedStrings;
    NumberStyles styles;
    std::vector<ListedSheet> sheets;
    size_t end = 0;  // where the global part ends
};

// The version of the part a start record opens; nothing for one this reader
// does not read.
std::optional<bool> isBiff8(const Record& record) {
    if (record.type != Type::bof) return std::nullopt;
    uint16_t version = u16(record.data, 0);
    if (version == biff8Version) return true;
    if (version == biff5Version) return false;
    // Some writers leave the version out; the record's length tells.
    return record.data.size() >= 16;
}

void readSharedStrings(Records& records, std::string_view first, Globals& globals,
                       const Checkpoint& checkpoint) {
    Pieces in(records.continued(first));
    in.skip(8);  // the counts of uses and of strings, which the strings themselves give
    std::string item;
    while (!in.atEnd()) {
        item.clear();
        if (!globals.strings.read(in, 2, item)) break;
        globals.sharedStrings.push_back(item);
        if (globals.sharedStrings.size() % kXlsCheckpointRecords == 0 && checkpoint) checkpoint();
    }
}

Globals readGlobals(std::string_view stream, const Checkpoint& checkpoint) {
    Records records(stream, 0, checkpoint);
    auto first = records.next();
    if (!first) throw UnreadableWorkbook{};
    auto biff8 = isBiff8(*first);
    if (!biff8) throw UnreadableWorkbook{};
    Globals globals;
    globals.strings.biff8 = *biff8;
    globals.end = first->data.size() + 4;
    size_t depth = 1;
    while (auto record = records.next()) {
        globals.end = record->offset + 4 + record->data.size();
        const std::string_view data = record->data;
        if (record->type == Type::bof) {
            ++depth;
            continue;
        }
        if (record->type == Type::eof) {
            if (--depth == 0) break;
            continue;
        }
        if (depth != 1) continue;
        switch (record->type) {
            case Type::filePass:
                throw UnreadableWorkbook{};
            case Type::codePage:
                if (!*biff8) globals.strings.setCodePage(u16(data, 0));
                break;
            case Type::dateMode:
                globals.styles.date1904 = u16(data, 0) == 1;
                break;
            case Type::format: {
                std::string code = globals.strings.read(
                    data.substr(std::min<size_t>(2, data.size())), *biff8 ? 2 : 1);
                globals.styles.codes[u16(data, 0)] = std::move(code);
                break;
            }
            case Type::xf:
                globals.styles.cellFormats.push_back(u16(data, 2));
                break;
            case Type::sst:
                readSharedStrings(records, data, globals, checkpoint);
                break;
            case Type::boundSheet:
                if (data.size() >= 6)
                    globals.sheets.push_back(
                        {globals.strings.read(data.substr(6), 1), u32(data, 0)});
                break;
            default:
                break;
        }
    }
    return globals;
}

// The kept rows of one sheet: those with a value that is not empty. Cells may
// come in any order; the values of the first rows are held, up to the cap of
// rows and the bytes an answer can show, and every kept row is counted.
class SheetRows {
  public:
    SheetRows() : kept_(mostRows) {}

    // Whether a value in row `row` would be held; a row past those held only
    // counts.
    bool holds(uint32_t row) const {
        if (row >= dropped_) return false;
        return heldBytes_ < mostHeldBytes || rows_.empty() || row < rows_.rbegin()->first;
    }

    void add(uint32_t row, uint32_t column, std::string_view value) {
        if (value.empty() || row >= mostRows || column >= Caps::columns) return;
        if (!kept_[row]) {
            kept_[row] = true;
            ++keptCount_;
        }
        if (!holds(row)) return;
        auto& cells = rows_[row];
        auto at = std::lower_bound(cells.begin(), cells.end(), column,
                                   [](const auto& cell, uint32_t c) { return cell.first < c; });
        if (at != cells.end() && at->first == column) {
            heldBytes_ -= at->second.size();
            at->second.assign(value);
        } else {
            cells.emplace(at, column, std::string(value));
        }
        heldBytes_ += value.size();
        // Rows past the cap, and the last row when the rows before it already
        // hold all an answer can show, are dropped for good.
        while (
            rows_.size() > Caps::rows ||
            (rows_.size() > 1 && heldBytes_ - bytesOf(rows_.rbegin()->second) >= mostHeldBytes)) {
            auto last = std::prev(rows_.end());
            heldBytes_ -= bytesOf(last->second);
            dropped_ = std::min(dropped_, last->first);
            rows_.erase(last);
        }
    }

    // The sheet's section: "[name]", its rows and the mark of rows past the cap.
    // Cell by cell, so that a row of long values stops once the text is full.
    void write(BudgetedText& out, std::string_view name) const {
        SectionWriter section(out, std::string(name));
        std::string tabs;
        for (const auto& [row, cells] : rows_) {
            uint32_t last = 0;
            bool first = true;
            for (const auto& [column, value] : cells) {
                if (out.full()) return;
                tabs.assign(column - last, '\t');
                if (first)
                    section.line(tabs);
                else
                    out.append(tabs);
                out.append(value);
                last = column;
                first = false;
            }
        }
        if (keptCount_ > Caps::rows && !out.full())
            section.line(truncationMark(keptCount_ - Caps::rows, "rows"));
    }

  private:
    using Cells = std::vector<std::pair<uint32_t, std::string>>;
    static size_t bytesOf(const Cells& cells) {
        size_t bytes = 0;
        for (const auto& cell : cells) bytes += cell.second.size();
        return bytes;
    }

    std::vector<bool> kept_;
    size_t keptCount_ = 0;
    std::map<uint32_t, Cells> rows_;
    size_t heldBytes_ = 0;
    uint32_t dropped_ = mostRows;  // rows from this one on are not held
};

// Reads the cell records of the sheet whose start record is at `offset`.
class SheetReader {
  public:
    SheetReader(Globals& globals, const Checkpoint& checkpoint)
        : globals_(globals), numbers_(globals.styles), checkpoint_(checkpoint) {}

    SheetRows read(std::string_view stream, size_t offset) {
        SheetRows rows;
        Records records(stream, offset, checkpoint_);
        auto first = records.next();
        if (!first || first->type != Type::bof) return rows;
        size_t depth = 1;
        while (auto record = records.next()) {
            if (record->type == Type::bof) {
                ++depth;
            } else if (record->type == Type::eof) {
                if (--depth == 0) break;
            } else if (depth == 1) {
                cell(records, *record, rows);
            }
        }
        return rows;
    }

  private:
    void cell(Records& records, const Record& record, SheetRows& rows) {
        const std::string_view data = record.data;
        const uint32_t row = u16(data, 0), column = u16(data, 2);
        const uint16_t style = u16(data, 4);
        switch (record.type) {
            case Type::labelSst: {
                uint32_t index = u32(data, 6);
                pending_.reset();
                if (data.size() >= 10 && index < globals_.sharedStrings.size())
                    rows.add(row, column, globals_.sharedStrings[index]);
                return;
            }
            case Type::label:
            case Type::richString:
                pending_.reset();
                if (data.size() >= 8 && rows.holds(row))
                    rows.add(row, column, globals_.strings.read(data.substr(6), 2));
                return;
            case Type::number:
                pending_.reset();
                if (data.size() >= 14) number(rows, row, column, style, f64(data, 6));
                return;
            case Type::rk:
                pending_.reset();
                if (data.size() >= 10) number(rows, row, column, style, rkNumber(u32(data, 6)));
                return;
            case Type::mulRk:
                pending_.reset();
                // Six bytes per cell from the fifth byte on, the last column after them.
                for (size_t at = 4, next = column; at + 6 + 2 <= data.size(); at += 6, ++next)
                    number(rows, row, static_cast<uint32_t>(next), u16(data, at),
                           rkNumber(u32(data, at + 2)));
                return;
            case Type::boolErr:
                pending_.reset();
                if (data.size() >= 8) {
                    auto value = static_cast<uint8_t>(data[6]);
                    rows.add(row, column,
                             data[7] != 0 ? errorText(value)
                             : value != 0 ? "TRUE"
                                          : "FALSE");
                }
                return;
            case Type::formula:
                pending_.reset();
                if (data.size() >= 14) formulaResult(rows, row, column, style, data.substr(6, 8));
                return;
            case Type::string:
                // The text result of the formula just before.
                if (pending_) {
                    std::string text;
                    Pieces in(records.continued(data));
                    globals_.strings.read(in, 2, text);
                    rows.add(pending_->first, pending_->second, text);
                    pending_.reset();
                }
                return;
            default:
                return;
        }
    }

    void number(SheetRows& rows, uint32_t row, uint32_t column, uint16_t style, double value) {
        if (!rows.holds(row)) {
            // Counted all the same: a number always shows something.
            rows.add(row, column, "#");
            return;
        }
        auto shown = numbers_.show(value, style);
        rows.add(row, column, shown ? *shown : generalNumber(value));
    }

    // A formula's cached result: a number, or after two bytes of 0xFF at its
    // end, the kind of result in its first byte (text in the record after,
    // TRUE or FALSE, an error code, empty text).
    void formulaResult(SheetRows& rows, uint32_t row, uint32_t column, uint16_t style,
                       std::string_view result) {
        if (u16(result, 6) != 0xFFFF) {
            number(rows, row, column, style, f64(result, 0));
            return;
        }
        auto value = static_cast<uint8_t>(result[2]);
        switch (result[0]) {
            case 0:
                pending_ = std::pair(row, column);
                break;
            case 1:
                rows.add(row, column, value != 0 ? "TRUE" : "FALSE");
                break;
            case 2:
                rows.add(row, column, errorText(value));
                break;
            default:
                break;
        }
    }

    Globals& globals_;
    NumberCells numbers_;
    const Checkpoint& checkpoint_;
    std::optional<std::pair<uint32_t, uint32_t>> pending_;  // a formula awaiting its text
};

// Where each part after the global one starts.
std::vector<size_t> partStarts(std::string_view stream, size_t from, const Checkpoint& checkpoint) {
    std::vector<size_t> starts;
    Records records(stream, from, checkpoint);
    size_t depth = 0;
    while (auto record = records.next()) {
        if (record->type == Type::bof && depth++ == 0) starts.push_back(record->offset);
        if (record->type == Type::eof && depth > 0) --depth;
    }
    return starts;
}

}  // namespace

std::optional<std::string> readWorkbookStream(std::string_view stream, int64_t textCharacters,
                                              const Checkpoint& checkpoint) {
    Globals globals = readGlobals(stream, checkpoint);
    std::vector<ListedSheet>& sheets = globals.sheets;
    // A sheet whose recorded start is no start record is found by its place
    // among the parts instead, as is the one sheet of a workbook that lists none.
    auto startsAt = [&](size_t offset) {
        return offset + 4 <= stream.size() && u16(stream, offset) == Type::bof;
    };
    std::optional<std::vector<size_t>> starts;
    auto partAt = [&](size_t position) -> std::optional<size_t> {
        if (!starts) starts = partStarts(stream, globals.end, checkpoint);
        if (position < starts->size()) return (*starts)[position];
        return std::nullopt;
    };
    if (sheets.empty()) {
        if (auto start = partAt(0)) sheets.push_back({"Sheet1", static_cast<uint32_t>(*start)});
    }
    size_t sheetsLeftOut = sheets.size() - std::min(sheets.size(), Caps::sheets);
    sheets.resize(sheets.size() - sheetsLeftOut);

    BudgetedText out(textCharacters);
    SheetReader reader(globals, checkpoint);
    for (size_t p = 0; p < sheets.size() && !out.full(); ++p) {
        if (checkpoint) checkpoint();
        std::optional<size_t> start = sheets[p].offset;
        if (!startsAt(*start) || *start < globals.end) start = partAt(p);
        if (!start) continue;
        reader.read(stream, *start).write(out, sheets[p].name);
    }
    if (sheetsLeftOut > 0) appendAfterBlankLine(out, truncationMark(sheetsLeftOut, "sheets"));
    if (out.text().empty()) return std::nullopt;
    return out.release();
}

std::optional<std::string> extractXls(Package& package, int64_t textCharacters) {
    auto stream = package.entry("Workbook");
    if (!stream) stream = package.entry("Book");
    if (!stream) return std::nullopt;
    return readWorkbookStream(*stream, textCharacters, [&package] { package.checkpoint(); });
}

}  // namespace OfficeFileExtractor
