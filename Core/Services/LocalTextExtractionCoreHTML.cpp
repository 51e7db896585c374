// Readable text of an HTML document: the content of its elements in document
// order, white space folded, one line per block, nothing from the head, scripts,
// styles and embedded content.

#include "Core/Services/LocalTextExtractionCoreHTML.h"

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "Core/Platform/HtmlParser.h"
#include "Core/Platform/Unicode.h"
#include "Core/Services/BudgetedText.h"
#include "Core/Services/LocalTextExtractionCoreReaders.h"

namespace LocalTextExtractionCore {
namespace {

// Dropped with everything inside them.
const std::unordered_set<std::string_view> kSkippedElements = {
    "head", "script", "style", "template", "iframe", "object",
};

// Start and end a line.
const std::unordered_set<std::string_view> kBlockElements = {
    "address", "article",  "aside",      "blockquote", "br",     "caption", "dd",   "div", "dl",
    "dt",      "fieldset", "figcaption", "figure",     "footer", "form",    "h1",   "h2",  "h3",
    "h4",      "h5",       "h6",         "header",     "hr",     "li",      "main", "nav", "ol",
    "p",       "pre",      "section",    "table",      "td",     "th",      "tr",   "ul",
};

// The output of one walk: scalars of text nodes with white space folded, and the
// separators the walk inserts. A separator is written only once text follows it,
// so the output never ends in one, and the limit counts the user-perceived
// characters of the output, inserted spaces and line feeds included.
class WalkText {
  public:
    WalkText(int64_t limit, int64_t skipped) : out_(limit, skipped) {}

    bool full() const { return out_.full(); }

    void endLine() {
        pendingSpace_ = false;
        pendingLine_ = !out_.text().empty();
    }

    void append(std::string_view text) {
        size_t i = 0;
        while (i < text.size()) {
            if (full()) return;
            const size_t start = i;
            char32_t c = Unicode::nextScalar(text, i);
            const bool invalid = c == Unicode::kIllFormed;
            if (invalid) c = U'\uFFFD';
            // White space and controls lie only in these ranges: most
            // characters skip both checks.
            if (c <= 0x20 || (c >= 0x7F && c <= 0xA0) || c >= 0x1680) {
                if (Unicode::isControl(c)) continue;  // never text
                if (Unicode::isWhiteSpace(c)) {
                    pendingSpace_ = !out_.text().empty();
                    continue;
                }
            }
            if (pendingLine_)
                out_.append('\n');
            else if (pendingSpace_)
                out_.append(' ');
            pendingLine_ = pendingSpace_ = false;
            if (invalid)
                out_.append("\xEF\xBF\xBD");
            else
                out_.append(text.substr(start, i - start));
        }
    }

    BudgetedText::Taken take() { return out_.take(); }

  private:
    BudgetedText out_;
    bool pendingSpace_ = false;
    bool pendingLine_ = false;
};

// Element names compare in lower case; the parser already folds HTML names,
// so this copies only for names it left alone.
std::string_view lowerCase(std::string_view name, std::string& buffer) {
    bool upper = false;
    for (char c : name) upper |= (c >= 'A' && c <= 'Z');
    if (!upper) return name;
    buffer.assign(name);
    for (char& c : buffer)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return buffer;
}

// Visits the document's content in order as the parser streams it: an element
// opening, its content, its end. Nothing recurses, so no nesting depth can
// exhaust the call stack; the parse stops as soon as the limit is reached.
class Walk final : public HtmlParser::Handler {
  public:
    Walk(int64_t limit, int64_t skipped) : builder_(limit, skipped) {}

    bool startElement(std::string_view localName) override {
        if (builder_.full()) return false;
        if (skipping_ > 0) {
            ++skipping_;
            return true;
        }
        std::string_view name = lowerCase(localName, nameBuffer_);
        if (kSkippedElements.contains(name)) {
            skipping_ = 1;
            return true;
        }
        if (kBlockElements.contains(name)) builder_.endLine();
        return true;
    }

    bool endElement(std::string_view localName) override {
        if (builder_.full()) return false;
        if (skipping_ > 0) {
            --skipping_;
            return true;
        }
        if (kBlockElements.contains(lowerCase(localName, nameBuffer_))) builder_.endLine();
        return true;
    }

    bool text(std::string_view characters) override {
        if (builder_.full()) return false;
        if (skipping_ == 0) builder_.append(characters);
        return true;
    }

    BudgetedText::Taken take() { return builder_.take(); }

  private:
    WalkText builder_;
    int64_t skipping_ = 0;  // depth inside a skipped element
    std::string nameBuffer_;
};

}  // namespace

std::optional<std::string> text(std::string_view fromHTML, const Limits& limits, bool* cut,
                                int64_t skipped) {
    if (cut) *cut = false;
    if (fromHTML.empty()) return std::nullopt;
    // Text decoded as Latin-1 can be longer in UTF-8 than the file was.
    if (limits.htmlBytes < 0 || fromHTML.size() > static_cast<uint64_t>(limits.htmlBytes))
        return std::nullopt;
    Walk walk(limits.textCharacters, skipped);
    if (!HtmlParser::parse(fromHTML, walk)) return std::nullopt;
    BudgetedText::Taken taken = walk.take();
    if (cut) *cut = taken.cut;
    // A window's cut keeps the space it falls after: the next window starts
    // right after it.
    if (taken.cut && skipped >= 0) return std::move(taken.text);
    std::string_view trimmed = Unicode::trimWhiteSpace(taken.text);
    if (trimmed.empty()) return std::nullopt;
    if (trimmed.size() == taken.text.size()) return std::move(taken.text);
    return std::string(trimmed);
}

}  // namespace LocalTextExtractionCore
