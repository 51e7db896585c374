#include <gtest/gtest.h>

#include <chrono>

#include "Core/Platform/XmlEvents.h"
#include "Core/Services/LocalTextExtractionCore.h"
#include "Core/Services/LocalTextExtractionCoreReaders.h"
#include "Core/Services/OfficeFileExtractor.h"
#include "Tests/Support/OfficePackages.h"
#include "Tests/Support/OfficeTestSupport.h"
#include "Tests/Support/TestSupport.h"

using OfficeFileExtractor::parseDocxXML;
using OfficeTestSupport::docxText;

namespace {

constexpr const char* head =
    R"(<?xml version="1.0" encoding="UTF-8"?><w:document xmlns:w="urn:w"><w:body>)";
constexpr const char* tail = "</w:body></w:document>";

std::string body(const std::string& inner) {
    return head + inner + tail;
}

TEST(OfficeDocx, ParagraphLines) {
    struct Case {
        const char* name;
        std::string xml;
        std::optional<std::string> text;
    } cases[] = {
        {"runs of one paragraph join directly",
         body("<w:p><w:r><w:t>Hel</w:t></w:r><w:r><w:t>lo</w:t></w:r></w:p>"), "Hello"},
        {"tabs and breaks before more text of the paragraph",
         body("<w:p><w:r><w:t>Street line</w:t><w:br/><w:t>City line</w:t></w:r></w:p>"
              "<w:p><w:r><w:t>a</w:t></w:r><w:r><w:tab/><w:t>b</w:t><w:cr/><w:tab/><w:tab/>"
              "<w:t>c</w:t><w:br w:type=\"page\"/></w:r></w:p>"
              "<w:p><w:r><w:br w:type=\"page\"/></w:r></w:p>"
              "<w:p><w:r><w:tab/><w:t>indented</w:t><w:tab/></w:r></w:p>"),
         "Street line\nCity line\na\tb\n\t\tc\n\tindented"},
        {"tab stops of paragraph properties are no tabs",
         body("<w:p><w:pPr><w:tabs><w:tab w:val=\"left\" w:pos=\"720\"/></w:tabs></w:pPr>"
              "<w:r><w:t>a</w:t></w:r><w:r><w:t>b</w:t></w:r></w:p>"),
         "ab"},
        {"equation text stays out",
         body("<w:p><w:r><w:t>x is</w:t></w:r><m:oMath><m:r><m:t>x=1</m:t></m:r></m:oMath>"
              "<w:r><w:t>.</w:t></w:r></w:p>"),
         "x is."},
        {"references split a text into chunks on one line",
         body("<w:p><w:r><w:t>Fish &amp; chips &#233;&#x1F600; &lt;ok&gt;</w:t></w:r></w:p>"),
         "Fish & chips \u00e9\U0001F600 <ok>"},
        {"empty paragraphs add no lines",
         body("<w:p><w:r><w:t>one</w:t></w:r></w:p><w:p/><w:p></w:p><w:p><w:r/></w:p>"
              "<w:p><w:r><w:t>two</w:t></w:r></w:p>"),
         "one\ntwo"},
        {"only the ends are trimmed",
         body("<w:p><w:r><w:t xml:space=\"preserve\">  first \u3000</w:t></w:r></w:p>"
              "<w:p><w:r><w:t xml:space=\"preserve\">   indented</w:t></w:r></w:p>"
              "<w:p><w:r><w:t xml:space=\"preserve\">last\t\u2029 </w:t></w:r></w:p>"),
         "first \u3000\n   indented\nlast"},
        {"text outside w:t is left out",
         body("<w:p><w:r><w:instrText>PAGE</w:instrText></w:r><w:del><w:r><w:delText>gone"
              "</w:delText></w:r></w:del><w:r><w:t>kept</w:t></w:r></w:p>"),
         "kept"},
        {"tables and text boxes count",
         body("<w:tbl><w:tr><w:tc><w:p><w:r><w:t>cell</w:t></w:r></w:p></w:tc></w:tr></w:tbl>"
              "<w:p><w:r><w:pict><w:txbxContent><w:p><w:r><w:t>box</w:t></w:r></w:p>"
              "</w:txbxContent></w:pict></w:r></w:p>"),
         "cell\nbox"},
        {"another prefix names the same elements",
         R"(<x:document xmlns:x="urn:w"><x:body><x:p><x:r><x:t>one</x:t><x:br/><x:t>two</x:t>)"
         R"(</x:r></x:p><x:p><x:r><x:t>three</x:t></x:r></x:p></x:body></x:document>)",
         "one\ntwo\nthree"},
        {"so does none",
         R"(<document xmlns="urn:w"><body><p><r><t>text</t><tab/><t>more</t></r></p></body></document>)",
         "text\tmore"},
        {"white space only", body("<w:p><w:r><w:t> \t\u00a0\n</w:t></w:r></w:p>"), std::nullopt},
        {"cut off in the middle keeps what came before",
         std::string(head) + "<w:p><w:r><w:t>before</w:t></w:r></w:p><w:p><w:r><w:t>mid",
         "before\nmid"},
        {"an error after text keeps the text",
         body("<w:p><w:r><w:t>ok</w:t></w:r></w:p><w:p></w:r></w:p><w:p><w:r><w:t>after</w:t></"
              "w:r></w:p>"),
         "ok"},
        {"a declared encoding does not change how the bytes read",
         R"(<?xml version="1.0" encoding="ISO-8859-1"?><w:p><w:t>caf)"
         "\u00e9</w:t></w:p>",
         "caf\u00e9"},
        {"reading stops at a NUL", std::string("<w:p><w:t>ab\0cd</w:t></w:p>", 27), "ab"},
        {"empty input", "", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parseDocxXML(c.xml), c.text) << c.name;
}

// Run content besides text: what the document shows, as a search would type it.
TEST(OfficeDocx, RunContentsBesidesText) {
    auto paragraph = [](const std::string& runs) { return body("<w:p>" + runs + "</w:p>"); };
    const std::string a = "<w:r><w:t>a</w:t></w:r>";
    const std::string b = "<w:r><w:t>b</w:t></w:r>";
    auto run = [](const std::string& inner) { return "<w:r>" + inner + "</w:r>"; };
    auto sym = [&](const char* font, const char* code) {
        return run(std::string("<w:sym w:font=\"") + font + "\" w:char=\"" + code + "\"/>");
    };
    struct Case {
        const char* name;
        std::string xml;
        std::optional<std::string> text;
    } cases[] = {
        {"a deleted run's tab and break are not text",
         paragraph(a + "<w:del w:id=\"1\">" + run("<w:tab/><w:delText>x</w:delText><w:br/>") +
                   "</w:del>" + b),
         "ab"},
        {"nor its symbols and hyphens",
         paragraph(a + "<w:del w:id=\"1\">" + run("<w:noBreakHyphen/><w:sym w:char=\"20AC\"/>") +
                   "</w:del>" + b),
         "ab"},
        {"an inserted run's tab is",
         paragraph(a + "<w:ins w:id=\"1\">" + run("<w:tab/><w:t>b</w:t>") + "</w:ins>"), "a\tb"},
        {"a deleted paragraph mark hides no text",
         body("<w:p><w:pPr><w:rPr><w:del w:id=\"1\"/></w:rPr></w:pPr>" + a + "</w:p><w:p>" + b +
              "</w:p>"),
         "a\nb"},
        {"non-breaking hyphen", paragraph(run("<w:t>e</w:t><w:noBreakHyphen/><w:t>mail</w:t>")),
         "e-mail"},
        {"soft hyphen", paragraph(run("<w:t>con</w:t><w:softHyphen/><w:t>tinue</w:t>")),
         "continue"},
        {"positional tab", paragraph(a + run("<w:ptab w:alignment=\"right\"/>") + b), "a\tb"},
        {"symbol with a Unicode code", paragraph(a + sym("Arial", "20AC") + b), "a\u20acb"},
        {"Symbol font letter", paragraph(a + sym("Symbol", "F061") + b), "a\u03b1b"},
        {"Symbol font sign", paragraph(a + sym("Symbol", "f0b3") + b), "a\u2265b"},
        {"Symbol font ASCII", paragraph(a + sym("Symbol", "F02B") + b), "a+b"},
        {"a picture font's symbol is left out", paragraph(a + sym("Wingdings", "F0E0") + b), "ab"},
        {"a code that is no character is left out", paragraph(a + sym("Arial", "D800") + b), "ab"},
        {"a symbol alone is a paragraph's text",
         body("<w:p>" + a + "</w:p><w:p>" + sym("Symbol", "F070") + "</w:p>"), "a\n\u03c0"},
    };
    for (const auto& c : cases) EXPECT_EQ(parseDocxXML(c.xml), c.text) << c.name;
}

// Text longer than the piece the XML reader hands over at a time, ending on
// either side of each piece boundary, with multi-byte characters and references
// that the boundaries cut: every character arrives, once, in order.
TEST(OfficeDocx, TextAcrossTheReadersPiecesIsWhole) {
    const size_t piece = XmlEvents::kParsePiece;
    const std::string start = std::string(head) + "<w:p><w:r><w:t>";
    const std::string end = std::string("</w:t></w:r></w:p>") + tail;
    for (size_t multiple : {1, 2, 3}) {
        for (size_t size : {multiple * piece - 1, multiple * piece, multiple * piece + 1}) {
            std::string xml = start;
            std::string expected;
            while (xml.size() + 32 + end.size() < size) {
                xml += "Gr\u00fc\u00dfe \u20ac &amp; \U0001F600 ";
                expected += "Gr\u00fc\u00dfe \u20ac & \U0001F600 ";
            }
            const size_t fill = size - xml.size() - end.size();
            xml.append(fill, 'x');
            expected.append(fill, 'x');
            xml += end;
            ASSERT_EQ(xml.size(), size);
            EXPECT_EQ(parseDocxXML(xml), expected) << size;
        }
    }
}

TEST(OfficeDocx, EntitiesStayWithinBoundsAndNeverReadFiles) {
    // Internal entities expand as written.
    EXPECT_EQ(parseDocxXML(R"(<!DOCTYPE w:p [<!ENTITY n "named">]><w:p><w:t>a &n; b</w:t></w:p>)"),
              "a named b");

    const char* external[] = {
        R"(<!DOCTYPE w:p [<!ENTITY x SYSTEM "file:///etc/passwd">]><w:p><w:t>[&x;]</w:t></w:p>)",
        R"(<!DOCTYPE w:p [<!ENTITY % p SYSTEM "file:///etc/passwd"> %p;]><w:p><w:t>[]</w:t></w:p>)",
        R"(<!DOCTYPE w:p SYSTEM "/etc/passwd"><w:p><w:t>[]</w:t></w:p>)",
    };
    for (const char* xml : external) {
        auto text = parseDocxXML(xml);
        EXPECT_EQ(text.value_or("").find("root"), std::string::npos) << xml;
        EXPECT_LE(text.value_or("").size(), 2u) << xml;
    }

    // A billion laughs: ten levels of ten references, 3 GB when expanded in full.
    std::string laughs = "<!DOCTYPE w:p [<!ENTITY l0 \"lol\">";
    for (int i = 1; i <= 9; ++i)
        laughs += "<!ENTITY l" + std::to_string(i) + " \"" + [&] {
            std::string refs;
            for (int k = 0; k < 10; ++k) refs += "&l" + std::to_string(i - 1) + ";";
            return refs;
        }() + "\">";
    laughs += "]><w:p><w:t>&l9;</w:t></w:p>";
    auto start = std::chrono::steady_clock::now();
    auto text = parseDocxXML(laughs);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_LT(text.value_or("").size(), size_t{64} << 20);
}

TEST(OfficeDocx, PackagesGiveTheirDocumentText) {
    std::string xml = OfficePackages::documentXml({"First line", "", "Zweite Zeile \u00fc"});
    std::string docx = OfficePackages::docx(xml);
    EXPECT_EQ(docxText(docx, int64_t(xml.size())), "First line\nZweite Zeile \u00fc");

    int64_t measured = -1;
    try {
        docxText(docx, int64_t(xml.size()) - 1);
    } catch (const LocalTextExtractionCore::LimitExceeded& e) {
        measured = e.measured;
    }
    EXPECT_GE(measured, int64_t(xml.size()));
}

TEST(OfficeDocx, UnreadableDocumentPartsGiveNoText) {
    auto utf16 = [](std::string_view ascii, bool bom) {
        std::string out = bom ? "\xff\xfe" : "";
        for (char c : ascii) out += {c, '\0'};
        return out;
    };
    const std::string xml =
        R"(<?xml version="1.0" encoding="UTF-16"?><w:document xmlns:w="urn:w"><w:p><w:t>text</w:t></w:p></w:document>)";
    std::string invalidUtf8 = OfficePackages::documentXml({"bad \xc3( byte"});
    std::string noDocument =
        OfficePackages::zip({{"word/other.xml", OfficePackages::documentXml({"x"})}});

    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"UTF-16 with a byte-order mark", OfficePackages::docx(utf16(xml, true))},
        {"UTF-16 without a byte-order mark", OfficePackages::docx(utf16(xml, false))},
        {"invalid UTF-8", OfficePackages::docx(invalidUtf8)},
        {"no document part", noDocument},
    };
    OfficeTestSupport::StderrCapture stderrCapture;
    for (const auto& c : cases) EXPECT_EQ(docxText(c.bytes, 1 << 20), std::nullopt) << c.name;
    // No package at all is no empty document: it could not be read.
    for (std::string bytes : {xml, std::string()})
        EXPECT_THROW(docxText(bytes, 1 << 20), OfficeFileExtractor::UnreadablePackage);
    EXPECT_EQ(stderrCapture.text(), "");
}

TEST(OfficeDocx, ADocumentEntryCutShortGivesTheTextBeforeTheCut) {
    std::vector<std::string> paragraphs;
    for (int i = 0; i < 20000; ++i) paragraphs.push_back("Paragraph number " + std::to_string(i));
    std::string xml = OfficePackages::documentXml(paragraphs);
    std::string whole = *parseDocxXML(xml);

    std::string stored = OfficePackages::zip({{"word/document.xml", xml}});
    // Keep half of the compressed stream: what it has is inflated, then reading stops.
    int64_t half = int64_t(stored.size()) / 2;
    std::string docx = OfficePackages::zip({{"word/document.xml", xml, true, half}});

    OfficeTestSupport::StderrCapture stderrCapture;
    auto text = docxText(docx, 100 << 20);
    EXPECT_EQ(stderrCapture.text(), "");
    ASSERT_TRUE(text);
    EXPECT_LT(text->size(), whole.size());
    EXPECT_EQ(whole.substr(0, text->size()), *text);
}

}  // namespace
