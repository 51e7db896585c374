// The RTF reader: one pass over the document's tokens (groups, control words,
// control symbols, text), with a stack of group states bounded in depth and
// work linear in the input.

#include "Core/Services/LocalTextExtractionCoreRTF.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Core/Platform/TextEncoding.h"
#include "Core/Platform/Unicode.h"
#include "Core/Services/BudgetedText.h"

namespace LocalTextExtractionCore {

namespace {

// What a control word does to the reader.
enum class Action : uint8_t {
    skip,              // a destination read by no one: the group is skipped whole
    hide,              // a destination whose text is not shown but whose groups are read
    show,              // a destination inside a hidden one whose text is shown
    fontTable,         // the font table: font numbers to character sets
    font,              // \fN: selects a font, or defines one in the font table
    fontCharset,       // \fcharsetN
    fontCodePage,      // \cpgN
    defaultFont,       // \deffN
    documentCodePage,  // \ansicpgN, \ansi, \mac, \pc, \pca (parameter or fixed value)
    plain,             // \plain: character formatting back to the default font
    paragraphDefault,  // \pard: paragraph formatting back to its default (out of tables)
    inTable,           // \intbl
    hiddenText,        // \v, \v0
    unicode,           // \uN
    unicodeSkip,       // \ucN
    binary,            // \binN
    paragraph,         // \par, \sect, \page, \line: a line feed (a space inside a cell)
    tab,               // \tab
    cell,              // \cell: a tab between cells
    row,               // \row: the end of a table row
    nestedRow,         // \nestrow: the end of a row inside a cell (a space)
    character,         // a named character (\emdash, \lquote, ...)
};

struct Entry {
    Action action;
    char32_t value = 0;  // the character, or a fixed code page
};

const std::unordered_map<std::string_view, Entry>& controlWords() {
    static const auto* words = new std::unordered_map<std::string_view, Entry>{
        // Document and font tables, styles, metadata, pictures and other data that
        // is no text. Headers, footers, footnotes and comments are left out as the
        // DOCX reader leaves them out: the text is the document's body.
        {"aftncn", {Action::skip}},
        {"aftnsep", {Action::skip}},
        {"aftnsepc", {Action::skip}},
        {"annotation", {Action::skip}},
        {"atnauthor", {Action::skip}},
        {"atnid", {Action::skip}},
        {"author", {Action::skip}},
        {"bkmkend", {Action::skip}},
        {"bkmkstart", {Action::skip}},
        {"buptim", {Action::skip}},
        {"colortbl", {Action::skip}},
        {"comment", {Action::skip}},
        {"creatim", {Action::skip}},
        {"datafield", {Action::skip}},
        {"do", {Action::skip}},
        {"doccomm", {Action::skip}},
        {"filetbl", {Action::skip}},
        {"fldinst", {Action::skip}},
        {"footer", {Action::skip}},
        {"footerf", {Action::skip}},
        {"footerl", {Action::skip}},
        {"footerr", {Action::skip}},
        {"footnote", {Action::skip}},
        {"ftncn", {Action::skip}},
        {"ftnsep", {Action::skip}},
        {"ftnsepc", {Action::skip}},
        {"header", {Action::skip}},
        {"headerf", {Action::skip}},
        {"headerl", {Action::skip}},
        {"headerr", {Action::skip}},
        {"info", {Action::skip}},
        {"keywords", {Action::skip}},
        {"listoverridetable", {Action::skip}},
        {"listtable", {Action::skip}},
        {"nonshppict", {Action::skip}},
        {"objdata", {Action::skip}},
        {"operator", {Action::skip}},
        {"pict", {Action::skip}},
        {"pn", {Action::skip}},
        {"pntxta", {Action::skip}},
        {"pntxtb", {Action::skip}},
        {"printim", {Action::skip}},
        {"private", {Action::skip}},
        {"revtbl", {Action::skip}},
        {"revtim", {Action::skip}},
        {"rsidtbl", {Action::skip}},
        {"rxe", {Action::skip}},
        {"shprslt", {Action::skip}},
        {"sp", {Action::skip}},
        {"stylesheet", {Action::skip}},
        {"subject", {Action::skip}},
        {"tc", {Action::skip}},
        {"tcn", {Action::skip}},
        {"template", {Action::skip}},
        {"title", {Action::skip}},
        {"txe", {Action::skip}},
        {"xe", {Action::skip}},
        {"xmlnstbl", {Action::skip}},
        // Embedded objects and shapes: what they show is in their result or text box.
        {"object", {Action::hide}},
        {"shpinst", {Action::hide}},
        {"result", {Action::show}},
        {"shptxt", {Action::show}},
        {"fonttbl", {Action::fontTable}},
        {"f", {Action::font}},
        {"fcharset", {Action::fontCharset}},
        {"cpg", {Action::fontCodePage}},
        {"deff", {Action::defaultFont}},
        {"ansicpg", {Action::documentCodePage}},
        {"ansi", {Action::documentCodePage, 1252}},
        {"mac", {Action::documentCodePage, 10000}},
        {"pc", {Action::documentCodePage, 437}},
        {"pca", {Action::documentCodePage, 850}},
        {"plain", {Action::plain}},
        {"pard", {Action::paragraphDefault}},
        {"intbl", {Action::inTable}},
        {"v", {Action::hiddenText}},
        {"u", {Action::unicode}},
        {"uc", {Action::unicodeSkip}},
        {"bin", {Action::binary}},
        {"par", {Action::paragraph}},
        {"sect", {Action::paragraph}},
        {"page", {Action::paragraph}},
        {"column", {Action::paragraph}},
        {"line", {Action::paragraph}},
        {"softline", {Action::paragraph}},
        {"lbr", {Action::paragraph}},
        {"tab", {Action::tab}},
        {"cell", {Action::cell}},
        {"nestcell", {Action::cell}},
        {"row", {Action::row}},
        {"nestrow", {Action::nestedRow}},
        {"emdash", {Action::character, 0x2014}},
        {"endash", {Action::character, 0x2013}},
        {"emspace", {Action::character, 0x2003}},
        {"enspace", {Action::character, 0x2002}},
        {"qmspace", {Action::character, 0x2005}},
        {"bullet", {Action::character, 0x2022}},
        {"lquote", {Action::character, 0x2018}},
        {"rquote", {Action::character, 0x2019}},
        {"ldblquote", {Action::character, 0x201C}},
        {"rdblquote", {Action::character, 0x201D}},
        {"zwj", {Action::character, 0x200D}},
        {"zwnj", {Action::character, 0x200C}},
        {"ltrmark", {Action::character, 0x200E}},
        {"rtlmark", {Action::character, 0x200F}},
    };
    return *words;
}

// The code page of a font's \fcharsetN; 0 for the document's own (default,
// symbol and character sets without a converter).
int codePageOfCharset(int64_t charset) {
    static constexpr std::pair<int, int> kCharsets[] = {
        {0, 1252},   {77, 10000}, {128, 932},  {129, 949},  {134, 936},  {136, 950},
        {161, 1253}, {162, 1254}, {163, 1258}, {177, 1255}, {178, 1256}, {186, 1257},
        {204, 1251}, {222, 874},  {238, 1250}, {254, 437},  {255, 850},
    };
    for (auto [set, page] : kCharsets)
        if (set == charset) return page;
    return 0;
}

// The font table holds at most this many fonts; fonts past it read in the
// document's code page. Real tables hold a few hundred at most.
constexpr size_t kMostFonts = 4096;
// Parameters are read to this value at most (RTF's are 16 or 32 bits).
constexpr int64_t kLargestParameter = int64_t{1} << 40;

// What a group passes on to the groups inside it.
struct Group {
    int codePage = 0;         // of the current font; 0: the document's
    int64_t unicodeSkip = 1;  // fallback characters after each \uN
    bool hiddenDestination = false;
    bool hiddenText = false;  // \v
    bool fontTable = false;
    bool inTable = false;
};

class Reader {
  public:
    Reader(std::string_view rtf, int64_t characters, const Checkpoint& checkpoint, int64_t skipped)
        : in_(rtf), out_(characters, skipped), checkpoint_(checkpoint) {}

    std::string read(size_t at) {
        at_ = at;
        size_t nextCheckpoint = at_ + kRtfCheckpointBytes;
        while (at_ < in_.size() && !out_.full()) {
            if (at_ >= nextCheckpoint) {
                if (checkpoint_) checkpoint_();
                while (nextCheckpoint <= at_) nextCheckpoint += kRtfCheckpointBytes;
            }
            const char c = in_[at_];
            if (c == '{') {
                ++at_;
                openGroup();
            } else if (c == '}') {
                ++at_;
                if (!closeGroup()) break;
            } else if (c == '\\') {
                ++at_;
                control();
            } else {
                text();
            }
            if (c != '\\') ignorable_ = false;
        }
        flush(true);
        return out_.release();
    }

  private:
    Group& group() { return groups_.back(); }

    bool visible() { return skipped_ == 0 && !group().hiddenDestination && !group().hiddenText; }

    void openGroup() {
        fallback_ = 0;
        if (skipped_ > 0 || groups_.size() >= kRtfMostGroupDepth) {
            ++skipped_;
            return;
        }
        groups_.push_back(groups_.empty() ? Group{} : group());
    }

    // False once the document's outermost group has closed.
    bool closeGroup() {
        fallback_ = 0;
        if (skipped_ > 0) {
            --skipped_;
            return true;
        }
        const bool wasFontTable = group().fontTable;
        groups_.pop_back();
        if (groups_.empty()) return false;
        // The default font is known once the table is read.
        if (wasFontTable && !group().fontTable) group().codePage = fontCodePage(defaultFont_);
        return true;
    }

    // The group just opened is one this reader does not read: skip it whole.
    // Never the document's own group, whatever names a destination there.
    void skipGroup() {
        if (skipped_ > 0 || groups_.size() <= 1) return;
        groups_.pop_back();
        skipped_ = 1;
    }

    // Plain bytes up to the next brace, backslash or control character, at
    // most one decode piece at a time.
    void text() {
        const char c = in_[at_];
        if (static_cast<unsigned char>(c) < 0x20) {
            ++at_;
            // Line breaks in the file are no text; a tab character is a tab.
            if (c == '\t' && !consumeFallback() && visible()) tab();
            return;
        }
        size_t end = at_;
        const size_t last = std::min(in_.size(), at_ + kRtfDecodeBytes);
        while (end < last && in_[end] != '{' && in_[end] != '}' && in_[end] != '\\' &&
               static_cast<unsigned char>(in_[end]) >= 0x20)
            ++end;
        std::string_view run = in_.substr(at_, end - at_);
        at_ = end;
        if (fallback_ > 0) {
            const size_t skip = static_cast<size_t>(std::min<int64_t>(fallback_, run.size()));
            fallback_ -= static_cast<int64_t>(skip);
            run.remove_prefix(skip);
        }
        if (!run.empty() && visible()) textBytes(run);
    }

    // One character of the fallback after a \uN, if any is left to skip.
    bool consumeFallback() {
        if (fallback_ == 0) return false;
        --fallback_;
        return true;
    }

    void control() {
        if (at_ >= in_.size()) return;
        const char c = in_[at_];
        if (!isLetter(c)) {
            ++at_;
            symbol(c);
            return;
        }
        const size_t start = at_;
        while (at_ < in_.size() && isLetter(in_[at_])) ++at_;
        std::string_view name = in_.substr(start, at_ - start);
        bool negative = false;
        if (at_ + 1 < in_.size() && in_[at_] == '-' && isDigit(in_[at_ + 1])) {
            negative = true;
            ++at_;
        }
        std::optional<int64_t> parameter;
        while (at_ < in_.size() && isDigit(in_[at_])) {
            parameter = std::min(parameter.value_or(0) * 10 + (in_[at_] - '0'), kLargestParameter);
            ++at_;
        }
        if (negative && parameter) *parameter = -*parameter;
        if (at_ < in_.size() && in_[at_] == ' ') ++at_;
        word(name, parameter);
    }

    void symbol(char c) {
        ignorable_ = c == '*';
        if (c == '\'') {
            if (at_ + 2 > in_.size() || !isHex(in_[at_]) || !isHex(in_[at_ + 1])) return;
            const char byte = static_cast<char>(hexValue(in_[at_]) * 16 + hexValue(in_[at_ + 1]));
            at_ += 2;
            if (skipped_ > 0 || consumeFallback() || !visible()) return;
            textBytes(std::string_view(&byte, 1));
            return;
        }
        if (skipped_ > 0 || consumeFallback() || !visible()) return;
        switch (c) {
            case '\\':
            case '{':
            case '}':
                textBytes(std::string_view(&c, 1));
                break;
            case '~':
                character(0x00A0);
                break;
            case '_':
                textBytes("-");
                break;
            case '\n':
            case '\r':
                paragraph();
                break;
            case '\t':
                tab();
                break;
            default:
                break;  // \- optional hyphen, \: index subentry, \| formula, \*
        }
    }

    void word(std::string_view name, std::optional<int64_t> parameter) {
        const bool ignorable = std::exchange(ignorable_, false);
        const auto& words = controlWords();
        auto found = words.find(name);
        const Entry* entry = found == words.end() ? nullptr : &found->second;
        if (entry && entry->action == Action::binary) {
            // Binary data is skipped by its count, wherever it is.
            const int64_t bytes = std::max<int64_t>(parameter.value_or(0), 0);
            at_ += static_cast<size_t>(std::min<int64_t>(bytes, in_.size() - at_));
            consumeFallback();
            return;
        }
        if (skipped_ > 0 || consumeFallback()) return;
        // An unknown destination marked ignorable, or any other than those
        // shown in part, is skipped.
        if (ignorable &&
            (!entry || (entry->action != Action::hide && entry->action != Action::show)))
            return skipGroup();
        if (!entry) return;
        const int64_t value = parameter.value_or(0);
        Group& g = group();
        switch (entry->action) {
            case Action::skip:
                return skipGroup();
            case Action::hide:
                if (groups_.size() > 1) g.hiddenDestination = true;
                return;
            case Action::show:
                g.hiddenDestination = false;
                return;
            case Action::fontTable:
                if (groups_.size() > 1) g.fontTable = g.hiddenDestination = true;
                return;
            case Action::font:
                if (g.fontTable) {
                    definedFont_ = value;
                    return;
                }
                g.codePage = fontCodePage(value);
                return;
            case Action::fontCharset:
                if (g.fontTable) defineFont(codePageOfCharset(value));
                return;
            case Action::fontCodePage:
                if (g.fontTable && TextEncoding::encodingOfCodePage(value))
                    defineFont(static_cast<int>(value));
                return;
            case Action::defaultFont:
                defaultFont_ = value;
                return;
            case Action::documentCodePage: {
                const int64_t page = entry->value ? entry->value : value;
                if (TextEncoding::encodingOfCodePage(page))
                    documentCodePage_ = static_cast<int>(page);
                return;
            }
            case Action::plain:
                g.codePage = fontCodePage(defaultFont_);
                g.hiddenText = false;
                return;
            case Action::paragraphDefault:
                g.inTable = false;
                return;
            case Action::inTable:
                g.inTable = true;
                return;
            case Action::hiddenText:
                g.hiddenText = value != 0 || !parameter;
                return;
            case Action::unicode:
                unicode(value);
                fallback_ = g.unicodeSkip;
                return;
            case Action::unicodeSkip:
                g.unicodeSkip = std::max<int64_t>(value, 0);
                return;
            case Action::binary:
                return;
            case Action::paragraph:
                if (visible()) paragraph();
                return;
            case Action::tab:
                if (visible()) tab();
                return;
            case Action::cell:
                if (visible()) {
                    pendingSpace_ = false;
                    ++pendingTabs_;
                }
                return;
            case Action::row:
                if (visible()) {
                    pendingTabs_ = 0;
                    pendingSpace_ = false;
                    lineFeed();
                }
                return;
            case Action::nestedRow:
                if (visible()) {
                    pendingTabs_ = 0;
                    pendingSpace_ = true;
                }
                return;
            case Action::character:
                if (visible()) character(entry->value);
                return;
        }
    }

    void defineFont(int codePage) {
        if (fonts_.size() < kMostFonts || fonts_.contains(definedFont_))
            fonts_[definedFont_] = codePage;
    }

    int fontCodePage(int64_t font) const {
        auto found = fonts_.find(font);
        return found == fonts_.end() ? 0 : found->second;
    }

    // A \uN: a 16-bit value, negative ones counted from 65536; two in a row
    // may be the halves of a surrogate pair.
    void unicode(int64_t value) {
        if (!visible()) return;
        if (value < 0) value += 0x10000;
        if (value < 0 || value > 0x10FFFF) value = 0xFFFD;
        const auto c = static_cast<char32_t>(value);
        if (c >= 0xDC00 && c <= 0xDFFF && highSurrogate_) {
            const char32_t high = std::exchange(highSurrogate_, 0);
            const char32_t pair = 0x10000 + ((high - 0xD800) << 10) + (c - 0xDC00);
            std::string bytes;
            Unicode::appendUTF8(bytes, pair);
            out_.append(bytes);
            return;
        }
        if (c >= 0xD800 && c <= 0xDBFF) {
            beforeText();
            flush(true);
            highSurrogate_ = c;
            return;
        }
        character(c);
    }

    // Controls are dropped as they come, so that the character limit counts text.
    void character(char32_t c) {
        if (Unicode::isControl(c)) return;
        beforeText();
        flush(true);
        std::string bytes;
        Unicode::appendUTF8(bytes, c);
        out_.append(bytes);
    }

    void paragraph() {
        if (group().inTable) {
            pendingSpace_ = true;
            return;
        }
        pendingTabs_ = 0;
        pendingSpace_ = false;
        lineFeed();
    }

    void lineFeed() {
        settleSurrogate();
        pending_.push_back('\n');
        afterPending();
    }

    void tab() {
        beforeText();
        pending_.push_back('\t');
        afterPending();
    }

    // A high surrogate that no low one followed is no character.
    void settleSurrogate() {
        if (!highSurrogate_) return;
        highSurrogate_ = 0;
        flush(true);
        out_.append("\xEF\xBF\xBD");
    }

    // The separators that wait for more text of the same row or cell.
    void beforeText() {
        settleSurrogate();
        if (pendingTabs_ == 0 && !pendingSpace_) return;
        pending_.append(pendingTabs_, '\t');
        if (pendingTabs_ == 0) pending_.push_back(' ');
        pendingTabs_ = 0;
        pendingSpace_ = false;
    }

    // Text bytes in the current font's code page.
    void textBytes(std::string_view bytes) {
        beforeText();
        const int codePage = group().codePage ? group().codePage : documentCodePage_;
        if (codePage != pendingCodePage_) {
            flush(true);
            pendingCodePage_ = codePage;
        }
        pending_.append(bytes);
        afterPending();
    }

    void afterPending() {
        if (pending_.size() >= kRtfDecodeBytes) flush(false);
    }

    // Decodes the bytes waiting in their code page. `last`: no byte of this
    // run follows, so a sequence left incomplete is an error.
    void flush(bool last) {
        if (pending_.empty() && !carried_) return;
        const bool plain = std::all_of(pending_.begin(), pending_.end(), [](char c) {
            return (c >= 0x20 && c < 0x7F) || c == '\t' || c == '\n';
        });
        if (plain && !carried_) {
            out_.append(pending_);
        } else {
            decoded_.clear();
            decoderOf(pendingCodePage_).decode(pending_, last, decoded_);
            Unicode::removeControls(decoded_);
            out_.append(decoded_);
            carried_ = !last;
        }
        pending_.clear();
    }

    TextEncoding::Decoder& decoderOf(int codePage) {
        for (auto& [page, decoder] : decoders_)
            if (page == codePage) return decoder;
        const char* name = TextEncoding::encodingOfCodePage(codePage);
        auto decoder = TextEncoding::Decoder::open(name ? name : "windows-1252");
        if (!decoder) decoder = TextEncoding::Decoder::open("windows-1252");
        decoders_.emplace_back(codePage, std::move(*decoder));
        return decoders_.back().second;
    }

    static bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
    static bool isDigit(char c) { return c >= '0' && c <= '9'; }
    static bool isHex(char c) {
        return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    }
    static int hexValue(char c) {
        if (isDigit(c)) return c - '0';
        return (c | 0x20) - 'a' + 10;
    }

    std::string_view in_;
    size_t at_ = 0;
    BudgetedText out_;
    const Checkpoint& checkpoint_;

    std::vector<Group> groups_;
    int64_t skipped_ = 0;     // open braces of a skipped group, its own included
    bool ignorable_ = false;  // after \*
    int64_t fallback_ = 0;    // characters of a \uN fallback still to skip
    char32_t highSurrogate_ = 0;
    size_t pendingTabs_ = 0;
    bool pendingSpace_ = false;

    std::unordered_map<int64_t, int> fonts_;  // font number to code page
    int64_t definedFont_ = 0;
    int64_t defaultFont_ = 0;
    int documentCodePage_ = 1252;

    std::string pending_;  // text bytes not yet decoded
    int pendingCodePage_ = 1252;
    bool carried_ = false;  // the decoder holds the start of a sequence
    std::string decoded_;
    std::vector<std::pair<int, TextEncoding::Decoder>> decoders_;
};

}  // namespace

std::optional<std::string> rtfText(std::string_view rtf, int64_t characters,
                                   const Checkpoint& checkpoint, int64_t skipped) {
    size_t start = rtf.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    while (start < rtf.size() &&
           (rtf[start] == ' ' || rtf[start] == '\t' || rtf[start] == '\r' || rtf[start] == '\n'))
        ++start;
    if (!rtf.substr(start).starts_with("{\\rtf")) return std::nullopt;
    return Reader(rtf, characters, checkpoint, skipped).read(start);
}

}  // namespace LocalTextExtractionCore
