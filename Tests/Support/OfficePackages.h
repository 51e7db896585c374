#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// ZIP packages built in memory with zlib (and bzip2): plain archives, DOCX and XLSX packages,
// damaged archives and entries that inflate far beyond their stored size.
namespace OfficePackages {

struct Entry {
    std::string name;
    std::string data;
    bool deflate = true;
    // Keeps only this many bytes of the stored data (the headers say so too), so
    // the entry ends early; unlimited when negative.
    int64_t keepStoredBytes = -1;
    // Marks the entry encrypted (its data is then no valid ciphertext).
    bool encrypted = false;
    // Compressed with bzip2 in place of deflate.
    bool bzip2 = false;
    // The inflated size the headers declare, when not negative (the real one
    // otherwise).
    int64_t declaredBytes = -1;
};

// A whole archive.
std::string zip(const std::vector<Entry>& entries);

// An archive whose one entry `name` inflates to `inflatedBytes` zero bytes
// (below 4 GiB) from a few thousandth of that.
std::string bomb(const std::string& name, uint64_t inflatedBytes);

// Text escaped for XML character data and attribute values.
std::string escape(std::string_view text);

// A DOCX package around the given document part.
std::string docx(const std::string& documentXml);
// A document part with one paragraph per entry, each one run of text.
std::string documentXml(const std::vector<std::string>& paragraphs);

// Sheets of text cells. Numbers are written as plain values, everything else
// through the shared-string table.
struct Sheet {
    std::string name;
    std::vector<std::vector<std::string>> rows;
};
std::string xlsx(const std::vector<Sheet>& sheets);

// A slide deck: the slide list names "rId<k>" in the order given, the
// presentation's relationships map "rId<k>" to ppt/slides/<parts[k].name>, and a
// part with notes has its notes page through its own relationships.
struct SlidePart {
    std::string name;        // "slide1.xml"
    std::string shapes;      // the shape tree's content (DrawingML)
    std::string notes = {};  // the notes page's shape-tree content; none when empty
};
std::string pptx(const std::vector<SlidePart>& parts, const std::vector<size_t>& order);
// A text box shape with one paragraph per line.
std::string textBox(const std::vector<std::string>& paragraphs);

// An OpenDocument package of the given media type ("text", "spreadsheet",
// "presentation") around a body's content.
std::string openDocument(std::string_view type, const std::string& bodyContent);
// content.xml around the body's content.
std::string openDocumentContent(std::string_view type, const std::string& bodyContent);

// An e-book: container.xml naming `packagePath`, that package document with the
// manifest and spine given as markup, and the other entries as they are.
std::string epub(const std::string& packagePath, const std::string& manifest,
                 const std::string& spine, std::vector<Entry> entries);
// An XHTML chapter of paragraphs.
std::string chapter(const std::vector<std::string>& paragraphs);

}  // namespace OfficePackages
