/*
 * Turns a presentation package into plain text. presentation.xml gives the ordered relationship
 * ids of the slides, the presentation's relationships map each id to a slide part, and each slide
 * part is parsed, with its notes page found through the slide's own relationships. Both parsers
 * are event handlers fed by XmlEvents::parse, so each keeps flags and depth counters across its
 * startElement, characters and endElement calls rather than building a tree. Parsed slides and
 * notes pages are cached by entry, and all output goes through one BudgetedText whose fullness
 * stops the slide loop.
 */
#include "Core/Services/OfficeFileExtractorPptx.h"

#include <map>

#include "Core/Platform/Unicode.h"
#include "Core/Platform/XmlEvents.h"
#include "Core/Services/OfficeFileExtractor.h"
#include "Core/Services/OfficeFileExtractorPackage.h"

// Slide decks: the slides in the order of the presentation's slide list, each
// with its speaker notes.
namespace OfficeFileExtractor {

namespace {

using XmlEvents::localName;

// Collects, in order, the prefixed id attribute of each sldId inside sldIdLst; inList keeps sldId
// elements elsewhere from counting, and a sldId without that attribute still adds an empty entry.
class PresentationParser : public XmlEvents::Handler {
  public:
    std::vector<std::string> slides;

    void startElement(std::string_view name, const XmlEvents::Attributes& attributes) override {
        std::string_view local = localName(name);
        if (local == "sldIdLst") {
            inList = true;
        } else if (inList && local == "sldId") {
            slides.emplace_back(attributes.findPrefixed("id").value_or(""));
        }
    }
    void endElement(std::string_view name) override {
        if (localName(name) == "sldIdLst") inList = false;
    }

  private:
    bool inList = false;
};

// The lines of one slide's shape tree in document order: a paragraph per line,
// a table row per line with its cells apart by tabs (a cell's paragraphs apart
// by line feeds), the slide-number placeholder and fields left out (the
// section header says the number), and the slide image of a notes page too.
class SlideParser : public XmlEvents::Handler {
  public:
    std::vector<std::string> lines;

    void startElement(std::string_view name, const XmlEvents::Attributes& attributes) override {
        std::string_view local = localName(name);
        // Inside a left-out shape nothing is read; inside a left-out field only the depth is
        // counted, so that the field's own end tag brings skippedField back to zero.
        if (skippedShape || skippedField > 0) {
            if (skippedField > 0) ++skippedField;
            return;
        }
        if (local == "ph") {
            auto type = attributes.findLocal("type");
            // Only a placeholder inside an sp drops its shape, and skippedShape then lasts until
            // that sp ends.
            if (shapeDepth > 0 && (type == "sldNum" || type == "sldImg")) skippedShape = true;
        } else if (local == "sp") {
            ++shapeDepth;
        } else if (local == "fld") {
            if (attributes.findLocal("type") == "slidenum") skippedField = 1;
        } else if (local == "p") {
            paragraph.clear();
            inParagraph = true;
        } else if (local == "t") {
            // Text runs outside a paragraph are not collected.
            inText = inParagraph;
        } else if (local == "br") {
            if (inParagraph) paragraph += '\n';
        } else if (local == "tbl") {
            // Tables never nest in a slide; only the outermost one is read.
            if (tableDepth++ == 0) row.reset();
        } else if (local == "tr" && tableDepth == 1) {
            row.emplace();
        } else if (local == "tc" && tableDepth == 1) {
            cell.emplace();
        }
    }
    void endElement(std::string_view name) override {
        std::string_view local = localName(name);
        if (skippedField > 0) {
            --skippedField;
            return;
        }
        if (local == "sp") {
            if (shapeDepth > 0) --shapeDepth;
            // This branch comes before the skippedShape check, so ending the sp is what clears the
            // skip; otherwise it could never end.
            skippedShape = false;
        } else if (skippedShape) {
        } else if (local == "t") {
            inText = false;
        } else if (local == "p" && inParagraph) {
            inParagraph = false;
            endParagraph();
        } else if (local == "tc" && tableDepth == 1 && cell) {
            // A cell whose paragraphs were all blank still joins the row, empty, so the later
            // columns keep their place.
            if (row) row->push_back(std::move(*cell));
            cell.reset();
        } else if (local == "tr" && tableDepth == 1 && row) {
            endRow();
        } else if (local == "tbl" && tableDepth > 0) {
            --tableDepth;
        }
    }
    void characters(std::string_view chunk) override {
        if (inText && !skippedShape && skippedField == 0) paragraph.append(chunk);
    }

  private:
    // Blank paragraphs are dropped; inside a table cell the paragraph joins the cell's text after
    // a line feed, otherwise it becomes a line of its own.
    void endParagraph() {
        std::string_view text = Unicode::trimWhiteSpace(paragraph);
        if (text.empty()) return;
        if (cell) {
            if (!cell->empty()) *cell += '\n';
            cell->append(text);
        } else {
            lines.emplace_back(text);
        }
    }
    // Empty cells keep their place; trailing ones add nothing.
    void endRow() {
        // For cells "a", "", "b", "" the trailing empty cell is popped and the line is "a\t\tb"; a
        // row of only empty cells adds no line.
        std::vector<std::string>& cells = *row;
        while (!cells.empty() && cells.back().empty()) cells.pop_back();
        if (!cells.empty()) {
            std::string line;
            for (size_t i = 0; i < cells.size(); ++i) {
                if (i > 0) line += '\t';
                line += cells[i];
            }
            lines.push_back(std::move(line));
        }
        row.reset();
    }

    std::string paragraph;
    bool inParagraph = false;
    bool inText = false;
    // Count of open sp elements; a ph is honoured only while it is above zero.
    int shapeDepth = 0;
    bool skippedShape = false;
    int64_t skippedField = 0;  // depth inside a left-out field
    int64_t tableDepth = 0;
    // Set only between a top-level tr's start and end, and cell only between a tc's, which is how
    // endParagraph knows it is inside a table.
    std::optional<std::vector<std::string>> row;
    std::optional<std::string> cell;
};

constexpr std::string_view notesSlideType = "/notesSlide";

}  // namespace

std::vector<std::string> parsePresentationXML(std::string_view xml) {
    PresentationParser parser;
    XmlEvents::parse(xml, parser);
    return std::move(parser.slides);
}

std::vector<std::string> parseSlideXML(std::string_view xml) {
    SlideParser parser;
    XmlEvents::parse(xml, parser);
    return std::move(parser.lines);
}

std::optional<std::string> extractPptx(Package& package, int64_t textCharacters) {
    auto presentation = package.utf8Entry("ppt/presentation.xml");
    if (!presentation) return std::nullopt;
    const std::vector<std::string> slides = parsePresentationXML(*presentation);
    // Frees the presentation text before any slide part is read.
    presentation.reset();
    if (slides.empty()) return std::nullopt;
    std::map<std::string, std::string, std::less<>> parts;
    // Ids map to entry paths resolved against ppt/; without this relationships file no id finds a
    // part, so every slide is skipped.
    if (auto xml = package.utf8Entry("ppt/_rels/presentation.xml.rels"))
        for (auto& relationship : parseRelationshipsXML(*xml, "ppt/"))
            parts.emplace(std::move(relationship.id), std::move(relationship.entry));

    // A list that names one part many times reads it once, and so do slides
    // that share one notes page.
    std::map<std::string, std::vector<std::string>, std::less<>> read, notesRead;
    // The returned references stay valid because std::map never moves its elements on insertion.
    auto notesOf = [&](const std::string& entry) -> const std::vector<std::string>& {
        if (auto known = notesRead.find(entry); known != notesRead.end()) return known->second;
        std::vector<std::string> lines;
        if (auto notes = package.utf8Entry(entry)) lines = parseSlideXML(*notes);
        return notesRead.emplace(entry, std::move(lines)).first->second;
    };
    auto linesOf = [&](const std::string& entry) -> const std::vector<std::string>& {
        if (auto known = read.find(entry); known != read.end()) return known->second;
        std::vector<std::string> lines;
        if (auto xml = package.utf8Entry(entry)) lines = parseSlideXML(*xml);
        if (auto xml = package.utf8Entry(relationshipsEntryOf(entry))) {
            for (const auto& relationship : parseRelationshipsXML(*xml, folderOf(entry))) {
                // Only the first relationship whose type ends in /notesSlide is read; the break
                // skips any later ones.
                if (!relationship.type.ends_with(notesSlideType)) continue;
                for (const auto& line : notesOf(relationship.entry)) lines.push_back(line);
                break;
            }
        }
        return read.emplace(entry, std::move(lines)).first->second;
    };

    BudgetedText out(textCharacters);
    // Slides past Caps::slides are not read, only counted in the truncation mark below.
    const size_t kept = std::min(slides.size(), Caps::slides);
    for (size_t s = 0; s < kept && !out.full(); ++s) {
        package.checkpoint();
        auto part = parts.find(slides[s]);
        // A slide list that names a missing part skips that slide.
        if (part == parts.end()) continue;
        // The number is the position in the slide list, so a skipped slide leaves a gap in the
        // numbering.
        SectionWriter section(out, "Slide " + std::to_string(s + 1));
        for (const auto& line : linesOf(part->second)) {
            // Checked per line so that a long slide stops as soon as the budget is spent.
            if (out.full()) break;
            section.line(line);
        }
    }
    if (slides.size() > kept)
        appendAfterBlankLine(out, truncationMark(slides.size() - kept, "slides"));
    // Empty output gives nullopt rather than an empty string.
    if (out.text().empty()) return std::nullopt;
    return out.release();
}

}  // namespace OfficeFileExtractor
