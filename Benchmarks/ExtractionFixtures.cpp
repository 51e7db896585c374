// Writes the inputs of the extraction benchmarks into a folder: a 300-page PDF,
// a 5 MB HTML page, a 50 MB plain-text file, and one worker request line for each.

#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "Core/Services/LocalOCRWorkerProtocol.h"
#include "Tests/Support/TestSupport.h"

namespace {

using LocalTextExtractionCore::Kind;

// Prose from a fixed vocabulary, with some accented words, so the text is not ASCII only.
class Prose {
  public:
    // Picks one of the 34 words as rng_() modulo the list size. The list is a function-local
    // static, so it is built on the first call and shared by every Prose.
    std::string word() {
        static const std::vector<std::string> words = {
            "the",           "field",       "notes",      "report",     "water",
            "north",         "migration",   "counted",    "birds",      "along",
            "quiet",         "shore",       "caf\u00e9",  "na\u00efve", "r\u00e9sum\u00e9",
            "\u00e9t\u00e9", "during",      "morning",    "evening",    "several",
            "herons",        "and",         "of",         "a",          "in",
            "with",          "Stra\u00dfe", "se\u00f1or", "\u00fcber",  "while",
            "between",       "observed",    "season",     "data",
        };
        return words[rng_() % words.size()];
    }
    // Joins the words with single spaces and ends with a period. Only the first byte is
    // upper-cased, and the program never sets a locale, so toupper changes only a to z; a sentence
    // that opens with an accented word keeps its first byte as it is.
    std::string sentence(int words) {
        std::string s;
        for (int i = 0; i < words; ++i) {
            if (i) s += ' ';
            s += word();
        }
        s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
        return s + '.';
    }
    // A raw draw for the HTML link targets and table counts. It advances the same stream that
    // word() reads.
    unsigned next() { return rng_(); }

  private:
    // The output sequence of std::mt19937 is fixed by the standard, so this fixed seed gives the
    // same fixtures on every run, as long as the draws happen in the same order.
    std::mt19937 rng_{20240401};
};

// Writes folder/name.request, holding the one line built by extractRequest and a line feed. The
// limits are serialized at the call, so the caller can change its Limits afterwards without
// touching files already written.
void writeRequest(const std::string& folder, const std::string& name, const std::string& path,
                  Kind kind, const LocalTextExtractionCore::Limits& limits) {
    std::ofstream(folder + "/" + name + ".request")
        << TestSupport::extractRequest(path, kind, limits) << "\n";
}

void writePdf(const std::string& folder, Prose& prose) {
    // 300 pages of 50 twelve-word sentences, that is 15,000 lines, all at font size 10.
    std::vector<TestSupport::PdfPage> pages(300);
    for (auto& page : pages) {
        page.fontSize = 10;
        for (int line = 0; line < 50; ++line) page.lines.push_back(prose.sentence(12));
    }
    TestSupport::writeTextPdf(folder + "/book.pdf", pages);
}

// A long article page as sites serve them: head with styles and scripts, navigation,
// sections of paragraphs with inline markup, lists, tables and entities.
void writeHtml(const std::string& folder, Prose& prose) {
    std::string html =
        "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
        "<title>Field notes</title><style>body{font:14px sans-serif}.n{color:#333}</style>"
        "<script>window.cfg={a:1,b:[1,2,3]};function f(x){return x<2?'<p>':x}</script>"
        "</head><body><header><nav><ul><li><a href=\"/\">Home</a></li>"
        "<li><a href=\"/about\">About</a></li></ul></nav></header><main><article>\n";
    int section = 0;
    // Appends whole sections until the page reaches 5,000,000 bytes, so it ends past that by less
    // than one section plus the closing tags.
    while (html.size() < 5 * 1000 * 1000) {
        html += "<section id=\"s" + std::to_string(++section) + "\"><h2>" + prose.sentence(5) +
                "</h2>\n";
        for (int p = 0; p < 6; ++p) {
            // Six paragraphs per section, each mixing a link, emphasis, bold and the entities
            // &nbsp;, &mdash; and &amp; between sentences.
            html += "<p class=\"n\">" + prose.sentence(8) + " <a href=\"/w/" +
                    std::to_string(prose.next() % 1000) + "\">" + prose.word() + "</a> " +
                    prose.sentence(10) + " <em>" + prose.word() + "</em>&nbsp;&mdash; " +
                    prose.sentence(6) + " <b>" + prose.word() + "</b>&amp;" + prose.word() +
                    "</p>\n";
        }
        html += "<ul>";
        for (int i = 0; i < 4; ++i) html += "<li>" + prose.sentence(4) + "</li>";
        html += "</ul>\n<table><tr><th>Species</th><th>Count</th></tr>";
        for (int i = 0; i < 3; ++i)
            html += "<tr><td>" + prose.word() + "</td><td>" + std::to_string(prose.next() % 99) +
                    "</td></tr>";
        html += "</table><script>track(" + std::to_string(section) + ")</script></section>\n";
    }
    html += "</article></main><footer><p>&copy; 2024</p></footer></body></html>\n";
    TestSupport::writeFile(folder + "/page.html", html);
}

void writeText(const std::string& folder, Prose& prose) {
    std::ofstream out(folder + "/notes.txt", std::ios::binary);
    size_t written = 0;
    // Counts bytes, so each accented character counts twice. The loop stops after the paragraph
    // that takes the total to 50,000,000 bytes or more.
    while (written < 50 * 1000 * 1000) {
        std::string paragraph;
        for (int i = 0; i < 6; ++i) paragraph += prose.sentence(10) + ' ';
        paragraph += "\n\n";
        out << paragraph;
        written += paragraph.size();
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Exactly one argument, the folder. Any other count prints the usage and exits with 2.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s folder\n", argv[0]);
        return 2;
    }
    std::string folder = argv[1];
    // All three files share one Prose, drawn in this order: PDF, then HTML, then text. Reordering
    // these calls changes the contents of every later file.
    Prose prose;
    writePdf(folder, prose);
    writeHtml(folder, prose);
    writeText(folder, prose);

    auto limits = TestSupport::generousLimits();
    writeRequest(folder, "pdf", folder + "/book.pdf", Kind::pdf, limits);
    writeRequest(folder, "html", folder + "/page.html", Kind::html, limits);
    // Set only after the PDF and HTML requests are written, so the 1,000,000-character limit goes
    // into the plain-text request alone.
    limits.textCharacters = 1'000'000;
    writeRequest(folder, "text", folder + "/notes.txt", Kind::plainText, limits);
    return 0;
}
