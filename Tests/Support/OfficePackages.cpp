/*
 * Builds ZIP archives byte by byte in memory and, on top of them, small DOCX, XLSX, PPTX,
 * OpenDocument and EPUB packages. Each package function assembles its XML parts as strings, lists
 * them as Entry values and hands them to zip. zip compresses each entry (deflate, bzip2 or
 * stored), applies the requested header overrides and damage, and passes the results to archive,
 * which lays out local headers, data, central directory and end record. bomb bypasses zip and
 * feeds archive a deflate stream made of repeated flushed blocks. No state is kept between calls,
 * and each Deflater serves one stream.
 */
#include "Tests/Support/OfficePackages.h"

#include <bzlib.h>
#include <zlib.h>

#include <map>
#include <stdexcept>

namespace OfficePackages {

namespace {

// Writes the low 16 bits of v little-endian, the byte order of every ZIP header field; put32 is
// two of these, low half first.
void put16(std::string& out, uint32_t v) {
    out += static_cast<char>(v & 0xff);
    out += static_cast<char>((v >> 8) & 0xff);
}

void put32(std::string& out, uint32_t v) {
    put16(out, v & 0xffff);
    put16(out, v >> 16);
}

// Raw deflate of `input`, continuing `stream` with the given flush mode.
std::string deflateMore(z_stream& stream, std::string_view input, int flush) {
    std::string out;
    // zlib's next_in is not const-qualified, but deflate only reads the input.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    stream.avail_in = static_cast<uInt>(input.size());
    char buffer[1 << 16];
    // Repeats while deflate filled the whole 64 KiB buffer, since more output may be pending, or
    // input remains unconsumed; this lets Z_FINISH and flushes emit more than one buffer's worth.
    do {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        int rc = deflate(&stream, flush);
        if (rc == Z_STREAM_ERROR) throw std::runtime_error("deflate failed");
        out.append(buffer, sizeof buffer - stream.avail_out);
    } while (stream.avail_out == 0 || stream.avail_in > 0);
    return out;
}

struct Deflater {
    z_stream stream{};
    Deflater() {
        // Negative window bits give raw deflate with no zlib header or trailer, the form ZIP
        // method 8 stores; level 6, memory level 8.
        if (deflateInit2(&stream, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            throw std::runtime_error("deflateInit2 failed");
    }
    ~Deflater() { deflateEnd(&stream); }
};

std::string bzip2Of(std::string_view data) {
    // bzip2's own bound on what its output can take.
    unsigned int room = static_cast<unsigned int>(data.size() + data.size() / 100 + 601);
    std::string out(room, '\0');
    // Block size 9 (900 k), verbosity 0 and work factor 0 for the library default; room goes in as
    // the buffer size and comes back as the compressed length, which the resize below keeps.
    if (BZ2_bzBuffToBuffCompress(out.data(), &room, const_cast<char*>(data.data()),
                                 static_cast<unsigned int>(data.size()), 9, 0, 0) != BZ_OK)
        throw std::runtime_error("bzip2");
    out.resize(room);
    return out;
}

// One entry exactly as archive writes it: bytes are final (compressed, prefixed or cut), while crc
// and inflatedSize go into the headers verbatim and may disagree with bytes on purpose.
struct Stored {
    std::string name;
    std::string bytes;  // as written into the archive
    uint16_t method = 0;
    uint16_t flags = 0;
    uint32_t crc = 0;
    uint32_t inflatedSize = 0;
};

// Writes each entry as local header followed by its bytes, builds the matching central directory
// record in a separate string, then appends the directory and the end record that points at it.
std::string archive(const std::vector<Stored>& entries) {
    std::string out, directory;
    for (const auto& e : entries) {
        // Taken before the local header is written, so the central record can point back at it.
        uint32_t offset = static_cast<uint32_t>(out.size());
        // Writes the fields both headers share, in ZIP order; the central form adds
        // version-made-by before them and comment length, disk start, internal and external
        // attributes and the local header offset after. The compressed size is bytes.size(), so a
        // truncated entry is described consistently in both headers.
        auto header = [&](std::string& to, bool central) {
            put32(to, central ? 0x02014b50 : 0x04034b50);
            if (central) put16(to, 0x031e);  // made by: Unix
            // Version needed to extract: 2.0.
            put16(to, 20);
            put16(to, e.flags);
            put16(to, e.method);
            put16(to, 0x6000);  // 12:00
            put16(to, 0x5821);  // 2024-01-01
            put32(to, e.crc);
            put32(to, static_cast<uint32_t>(e.bytes.size()));
            put32(to, e.inflatedSize);
            put16(to, static_cast<uint32_t>(e.name.size()));
            // Extra field length: none.
            put16(to, 0);
            if (central) {
                put16(to, 0);
                put16(to, 0);
                put16(to, 0);
                // External attributes hold a Unix regular-file mode 644 in their high half.
                put32(to, 0100644u << 16);
                put32(to, offset);
            }
            to += e.name;
        };
        header(out, false);
        out += e.bytes;
        header(directory, true);
    }
    uint32_t directoryOffset = static_cast<uint32_t>(out.size());
    out += directory;
    // End of central directory: disk numbers 0, entry count on this disk and in total, directory
    // size and offset, and an empty comment.
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<uint32_t>(entries.size()));
    put16(out, static_cast<uint32_t>(entries.size()));
    put32(out, static_cast<uint32_t>(directory.size()));
    put32(out, directoryOffset);
    put16(out, 0);
    return out;
}

// CRC-32 of the uncompressed data, the checksum ZIP headers record.
uint32_t crcOf(std::string_view data) {
    return static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// Decides whether an xlsx cell is written as a plain value: any nonempty string made only of
// digits, dots and minus signs qualifies, e.g. "12" or "-3.5", while "1e3" goes to the
// shared-string table.
bool isNumber(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s)
        if ((c < '0' || c > '9') && c != '.' && c != '-') return false;
    return true;
}

}  // namespace

// CRC and inflated size are taken from the original data before any override, so declaredBytes and
// keepStoredBytes change only what the headers claim or how many bytes remain, never the checksum.
std::string zip(const std::vector<Entry>& entries) {
    std::vector<Stored> stored;
    for (const auto& e : entries) {
        Stored s;
        s.name = e.name;
        s.crc = crcOf(e.data);
        s.inflatedSize = static_cast<uint32_t>(e.data.size());
        // ZIP method 12 is bzip2, 8 deflate, 0 stored; bzip2 wins when both flags are set.
        s.method = e.bzip2 ? 12 : e.deflate ? 8 : 0;
        if (e.bzip2) {
            s.bytes = bzip2Of(e.data);
        } else if (e.deflate) {
            // A fresh stream per entry, ended with Z_FINISH, so each entry holds a complete raw
            // deflate stream.
            Deflater d;
            s.bytes = deflateMore(d.stream, e.data, Z_FINISH);
        } else {
            s.bytes = e.data;
        }
        // Sets flag bit 0 (encrypted) and prepends 12 bytes where a traditional encryption header
        // sits; the compressed data after it is unchanged, so the stored size grows by 12 while
        // crc still describes the plain data.
        if (e.encrypted) {
            s.flags |= 1;
            s.bytes.insert(0, std::string(12, '\x5a'));
        }
        if (e.declaredBytes >= 0) s.inflatedSize = static_cast<uint32_t>(e.declaredBytes);
        // Flag bit 11 is set when any byte of the name is non-ASCII.
        for (unsigned char c : e.name)
            if (c >= 0x80) s.flags |= 0x800;  // the name is UTF-8
        // Truncation comes last, after the 12-byte prefix, so the kept count includes it:
        // keepStoredBytes 5 on an encrypted entry keeps only 5 prefix bytes.
        if (e.keepStoredBytes >= 0 && static_cast<size_t>(e.keepStoredBytes) < s.bytes.size())
            s.bytes.resize(static_cast<size_t>(e.keepStoredBytes));
        stored.push_back(std::move(s));
    }
    return archive(stored);
}

// Example: 64 MiB gives units 64, so the stored bytes are first, 63 copies of repeated, then end,
// and the headers declare 67108864 bytes.
std::string bomb(const std::string& name, uint64_t inflatedBytes) {
    constexpr uint64_t unit = 1 << 20;
    // Whole mebibytes only, and below 2^32 so the size fits the 32-bit header field.
    if (inflatedBytes % unit != 0 || inflatedBytes >= (uint64_t{1} << 32))
        throw std::invalid_argument("bomb size");
    // After a full flush the compressor forgets its history, so each megabyte of
    // zeros compresses to the same bytes and the stream is those bytes repeated.
    std::string zeros(unit, '\0');
    Deflater d;
    // Only three deflate calls run whatever the size; everything after them is string copying.
    std::string first = deflateMore(d.stream, zeros, Z_FULL_FLUSH);
    std::string repeated = deflateMore(d.stream, zeros, Z_FULL_FLUSH);
    // An empty Z_FINISH call closes the stream with its final block.
    std::string end = deflateMore(d.stream, {}, Z_FINISH);

    Stored s;
    s.name = name;
    s.method = 8;
    s.inflatedSize = static_cast<uint32_t>(inflatedBytes);
    uint64_t units = inflatedBytes / unit;
    s.bytes = first;
    // Reserved up front because thousands of copies may be appended.
    s.bytes.reserve(first.size() + repeated.size() * units + end.size());
    for (uint64_t i = 1; i < units; ++i) s.bytes += repeated;
    s.bytes += end;
    // crc32_combine extends a CRC by a block whose own CRC and length are known, so the checksum
    // of all the zeros needs only one real crc32 pass over one megabyte.
    uLong unitCrc = crc32(0, reinterpret_cast<const Bytef*>(zeros.data()), unit);
    uLong crc = 0;
    for (uint64_t i = 0; i < units; ++i) crc = crc32_combine(crc, unitCrc, unit);
    s.crc = static_cast<uint32_t>(crc);
    return archive({s});
}

// Replaces only the four characters that can end text or a double-quoted attribute; apostrophes
// pass through, so attributes must be quoted with double quotes, as they are throughout this file.
std::string escape(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Four parts, all deflated: content types with .rels and .xml defaults plus the main-document
// override, package relationships pointing rId1 at word/document.xml, an empty relationship part
// for the document, and the document itself.
std::string docx(const std::string& documentXml) {
    return zip({
        {"[Content_Types].xml",
         R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
         R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
         R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
         R"(<Default Extension="xml" ContentType="application/xml"/>)"
         R"(<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>)"
         R"(</Types>)"},
        {"_rels/.rels",
         R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
         R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
         R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/>)"
         R"(</Relationships>)"},
        {"word/_rels/document.xml.rels",
         R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
         R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"></Relationships>)"},
        {"word/document.xml", documentXml},
    });
}

std::string documentXml(const std::vector<std::string>& paragraphs) {
    std::string xml =
        R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
        R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)";
    // xml:space="preserve" keeps each paragraph's leading and trailing spaces.
    for (const auto& p : paragraphs)
        xml += "<w:p w:rsidR=\"00A1\"><w:r><w:t xml:space=\"preserve\">" + escape(p) +
               "</w:t></w:r></w:p>";
    xml += "</w:body></w:document>";
    return xml;
}

// Workbook, its relationships and content types are built while walking the sheets, since each
// sheet adds its sheet element, relationship and content-type override in the same step.
std::string xlsx(const std::vector<Sheet>& sheets) {
    constexpr const char* ns =
        R"(xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main")";
    // index maps a string to its slot in table; together they form the shared-string table written
    // after all sheets.
    std::map<std::string, size_t> index;
    std::vector<std::string> table;
    std::vector<Entry> entries;
    constexpr const char* officeRelationship =
        "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    constexpr const char* spreadsheetType =
        "application/vnd.openxmlformats-officedocument.spreadsheetml";
    std::string workbook = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><workbook ") +
                           ns + " xmlns:r=\"" + officeRelationship + "\"><sheets>";
    std::string relationships =
        R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
    std::string types =
        R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
        R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
        R"(<Default Extension="xml" ContentType="application/xml"/>)";
    // Numbering starts at 1: the second sheet becomes sheetId 2, rId2 and
    // xl/worksheets/sheet2.xml.
    for (size_t s = 0; s < sheets.size(); ++s) {
        std::string n = std::to_string(s + 1);
        workbook += "<sheet name=\"" + escape(sheets[s].name) + "\" sheetId=\"" + n +
                    "\" r:id=\"rId" + n + "\"/>";
        relationships += "<Relationship Id=\"rId" + n + "\" Type=\"" + officeRelationship +
                         "/worksheet\" Target=\"worksheets/sheet" + n + ".xml\"/>";
        types += "<Override PartName=\"/xl/worksheets/sheet" + n + ".xml\" ContentType=\"" +
                 spreadsheetType + ".worksheet+xml\"/>";
        std::string xml = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><worksheet ") +
                          ns + "><sheetData>";
        for (size_t r = 0; r < sheets[s].rows.size(); ++r) {
            xml += "<row r=\"" + std::to_string(r + 1) + "\">";
            for (const auto& cell : sheets[s].rows[r]) {
                // Cells carry no reference attribute, so a cell's column is its position in the
                // row, and an empty string still takes a place as <c/>.
                if (cell.empty()) {
                    xml += "<c/>";
                } else if (isNumber(cell)) {
                    xml += "<c><v>" + cell + "</v></c>";
                } else {
                    // A repeated string reuses its first index: cells "a", "b", "a" give values 0,
                    // 1, 0 and a table of two strings.
                    auto [it, added] = index.try_emplace(cell, table.size());
                    if (added) table.push_back(cell);
                    xml += "<c t=\"s\"><v>" + std::to_string(it->second) + "</v></c>";
                }
            }
            xml += "</row>";
        }
        xml += "</sheetData></worksheet>";
        entries.push_back({"xl/worksheets/sheet" + std::to_string(s + 1) + ".xml", xml});
    }
    workbook += "</sheets></workbook>";
    // count is the number of distinct strings, not of string cells.
    std::string shared = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><sst ") + ns +
                         " count=\"" + std::to_string(table.size()) + "\">";
    for (const auto& t : table) shared += "<si><t>" + escape(t) + "</t></si>";
    shared += "</sst>";
    // The shared strings use id rIdS, which no numbered sheet id can equal.
    relationships += "<Relationship Id=\"rIdS\" Type=\"" + std::string(officeRelationship) +
                     "/sharedStrings\" Target=\"sharedStrings.xml\"/></Relationships>";
    types += "<Override PartName=\"/xl/workbook.xml\" ContentType=\"" +
             std::string(spreadsheetType) +
             ".sheet.main+xml\"/><Override PartName=\"/xl/sharedStrings.xml\" ContentType=\"" +
             spreadsheetType + ".sharedStrings+xml\"/></Types>";
    std::string packageRelationships =
        R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
        R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>)";
    // The package parts go before the sheets, so the archive begins with [Content_Types].xml.
    entries.insert(entries.begin(), {{"[Content_Types].xml", types},
                                     {"_rels/.rels", packageRelationships},
                                     {"xl/workbook.xml", workbook},
                                     {"xl/_rels/workbook.xml.rels", relationships},
                                     {"xl/sharedStrings.xml", shared}});
    return zip(entries);
}

namespace {

// Namespaces shared by slides, notes pages and the presentation part.
constexpr const char* drawingNamespaces =
    R"(xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" )"
    R"(xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main" )"
    R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships")";
constexpr const char* relationshipsStart =
    R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
constexpr const char* officeRelationships =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// Wraps shapes in <p:root> with cSld and spTree; root is "sld" for slides and "notes" for notes
// pages.
std::string shapeTree(std::string_view root, const std::string& shapes) {
    return std::string(R"(<?xml version="1.0" encoding="UTF-8"?><p:)") + std::string(root) + " " +
           drawingNamespaces + "><p:cSld><p:spTree>" + shapes +
           "</p:spTree></p:cSld></p:" + std::string(root) + ">";
}

}  // namespace

// The shape has id 2 and one run per paragraph.
std::string textBox(const std::vector<std::string>& paragraphs) {
    std::string xml =
        R"(<p:sp><p:nvSpPr><p:cNvPr id="2" name="Box"/><p:nvPr/></p:nvSpPr><p:txBody>)";
    for (const auto& p : paragraphs) xml += "<a:p><a:r><a:t>" + escape(p) + "</a:t></a:r></a:p>";
    return xml + "</p:txBody></p:sp>";
}

// order drives only the slide list: every part gets a relationship and a slide entry whether order
// names it or not, and an index may appear twice. Example: parts a and b with order {1, 0} list
// rId1 (id 257) before rId0 (id 256).
std::string pptx(const std::vector<SlidePart>& parts, const std::vector<size_t>& order) {
    std::string list;
    for (size_t k : order)
        list += "<p:sldId id=\"" + std::to_string(256 + k) + "\" r:id=\"rId" + std::to_string(k) +
                "\"/>";
    std::string relationships = relationshipsStart;
    std::vector<Entry> entries;
    for (size_t k = 0; k < parts.size(); ++k) {
        const auto& part = parts[k];
        relationships += "<Relationship Id=\"rId" + std::to_string(k) + "\" Type=\"" +
                         officeRelationships + "/slide\" Target=\"slides/" + part.name + "\"/>";
        entries.push_back({"ppt/slides/" + part.name, shapeTree("sld", part.shapes)});
        // A part without notes gets no relationship part of its own.
        if (part.notes.empty()) continue;
        std::string notes = "notes_" + part.name;
        // The slide's relationships name a layout as rId1 and its notes page, stored as
        // notes_<name>, as rId2.
        entries.push_back({"ppt/slides/_rels/" + part.name + ".rels",
                           std::string(relationshipsStart) + "<Relationship Id=\"rId1\" Type=\"" +
                               officeRelationships +
                               "/slideLayout\" Target=\"../slideLayouts/slideLayout1.xml\"/>"
                               "<Relationship Id=\"rId2\" Type=\"" +
                               officeRelationships + "/notesSlide\" Target=\"../notesSlides/" +
                               notes + "\"/></Relationships>"});
        entries.push_back({"ppt/notesSlides/" + notes, shapeTree("notes", part.notes)});
    }
    // The presentation part and its relationships are placed first in the archive.
    entries.insert(
        entries.begin(),
        {{"ppt/presentation.xml",
          std::string(R"(<?xml version="1.0" encoding="UTF-8"?><p:presentation )") +
              drawingNamespaces + "><p:sldIdLst>" + list + "</p:sldIdLst></p:presentation>"},
         {"ppt/_rels/presentation.xml.rels", relationships + "</Relationships>"}});
    return zip(entries);
}

// type becomes the body's element name: "text" wraps bodyContent in <office:text>. The declared
// namespaces cover the text, table, drawing and presentation markup a caller may pass.
std::string openDocumentContent(std::string_view type, const std::string& bodyContent) {
    return std::string(
               R"(<?xml version="1.0" encoding="UTF-8"?><office:document-content )"
               R"(xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" )"
               R"(xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" )"
               R"(xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" )"
               R"(xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" )"
               R"(xmlns:presentation="urn:oasis:names:tc:opendocument:xmlns:presentation:1.0" )"
               R"(xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" )"
               R"(xmlns:dc="http://purl.org/dc/elements/1.1/" office:version="1.3">)"
               R"(<office:automatic-styles/><office:body><office:)") +
           std::string(type) + ">" + bodyContent + "</office:" + std::string(type) +
           "></office:body></office:document-content>";
}

std::string openDocument(std::string_view type, const std::string& bodyContent) {
    // The mimetype entry comes first and is stored rather than deflated, where OpenDocument
    // readers look for it; manifest and styles are bare root elements.
    return zip({{"mimetype", "application/vnd.oasis.opendocument." + std::string(type), false},
                {"META-INF/manifest.xml", "<manifest:manifest/>"},
                {"styles.xml", "<office:document-styles/>"},
                {"content.xml", openDocumentContent(type, bodyContent)}});
}

// entries is taken by value and the three fixed parts are put before it: the stored mimetype,
// container.xml naming packagePath, and the package document at that path. packagePath is escaped
// inside its attribute, but manifest and spine are inserted as given and must already be markup.
std::string epub(const std::string& packagePath, const std::string& manifest,
                 const std::string& spine, std::vector<Entry> entries) {
    entries.insert(
        entries.begin(),
        {{"mimetype", "application/epub+zip", false},
         {"META-INF/container.xml",
          R"(<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container">)"
          R"(<rootfiles><rootfile full-path=")" +
              escape(packagePath) +
              R"(" media-type="application/oebps-package+xml"/></rootfiles></container>)"},
         {packagePath,
          R"(<?xml version="1.0" encoding="UTF-8"?><package xmlns="http://www.idpf.org/2007/opf" version="3.0">)"
          R"(<metadata/><manifest>)" +
              manifest + "</manifest><spine>" + spine + "</spine></package>"}});
    return zip(entries);
}

// Each paragraph becomes an escaped <p> in a fixed XHTML page titled Chapter.
std::string chapter(const std::vector<std::string>& paragraphs) {
    std::string xml =
        R"(<?xml version="1.0" encoding="UTF-8"?><html xmlns="http://www.w3.org/1999/xhtml"><head><title>Chapter</title></head><body>)";
    for (const auto& p : paragraphs) xml += "<p>" + escape(p) + "</p>";
    return xml + "</body></html>";
}

}  // namespace OfficePackages
