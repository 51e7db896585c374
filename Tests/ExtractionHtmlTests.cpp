// HTML to text: the walk, white space, blocks, skipped elements, the limit and
// the parser's handling of encodings and deep nesting.

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "Core/Platform/HtmlParser.h"
#include "Core/Services/LocalTextExtractionCoreHTML.h"
#include "Core/Services/LocalTextExtractionCoreReaders.h"
#include "Tests/Support/ExtractionFixtures.h"
#include "Tests/Support/TestSupport.h"

namespace {

using namespace LocalTextExtractionCore;
using TestSupport::generousLimits;

// Runs the HTML walk on an in-memory string, with no file reading or decoding, under generous
// limits except for the character limit. The default of 1,000,000 is far above any case here.
std::optional<std::string> htmlText(const std::string& html, int64_t textCharacters = 1'000'000) {
    Limits limits = generousLimits();
    limits.textCharacters = textCharacters;
    return text(html, limits);
}

// A `name` labels a failing case, and an empty `expected` means the walk must report no text at
// all rather than an empty string.
struct Case {
    std::string name, html;
    std::optional<std::string> expected;
    int64_t textCharacters = 1'000'000;
};

// Every case runs even after one fails, and each failure is reported under the case's name.
void runCases(const std::vector<Case>& cases) {
    for (const auto& c : cases) EXPECT_EQ(htmlText(c.html, c.textCharacters), c.expected) << c.name;
}

// Blocks, `br` and table cells each end a line, but breaks never pile up: two `br` give one "\n",
// and an empty div adds none. A prefixed name such as `o:p` counts as `p` by its local part.
TEST(ExtractionHtml, BlocksAndLines) {
    runCases({
        {"inline elements share a line", "<p>Hello <b>World</b></p>", "Hello World"},
        {"paragraphs", "<p>A</p><p>B</p>", "A\nB"},
        {"br", "a<br>b", "a\nb"},
        {"two br make one break", "a<br><br>b", "a\nb"},
        {"list items", "<ul><li>One</li><li>Two</li></ul>", "One\nTwo"},
        {"table cells", "<table><tr><td>a</td><td>b</td></tr></table>", "a\nb"},
        {"empty blocks add no line", "<div>a</div><div></div><div>b</div>", "a\nb"},
        {"upper-case names", "<DIV>a</DIV><Div>b</Div>", "a\nb"},
        {"prefixed names by their local part", "<p>a<o:p></o:p>b</p>", "a\nb"},
        {"adjacent inline elements join", "<span>a</span><span>b</span>", "ab"},
        {"space between inline elements stays", "<p><b>a</b> <i>b</i>\n<u>c</u></p>", "a b c"},
        {"space after any element stays", "<p><time>May 1</time> <sup>2</sup> <img> <b>x</b></p>",
         "May 1 2 x"},
        {"space in a strict document's body stays",
         "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\"><html><body><b>a</b> <i>b</i>"
         "</body></html>",
         "a b"},
        {"content after the root element", "<html><body>a</body></html><p>b</p>", "a\nb"},
        {"nested blocks", "<div><div><p>x</p></div>y</div>", "x\ny"},
    });
}

// Every run of white space becomes one ASCII space, including spaces inside `pre`, entity no-break
// spaces and Unicode spaces. Space next to a line end or at either end of the text is dropped.
TEST(ExtractionHtml, WhiteSpaceAndEntities) {
    runCases({
        {"runs fold", "<p>a \t\n\r  b</p>", "a b"},
        {"pre folds too", "<pre>a\n\n   b</pre>", "a b"},
        {"no-break space is a space", "<p>a&nbsp;&nbsp;b&#xA0;c</p>", "a b c"},
        {"unicode spaces fold", "<p>a\u2003\u2028b\u3000c</p>", "a b c"},
        {"entities resolve", "<p>&lt;tag&gt; &amp; &quot;q&quot; &eacute;&#233;&#x1F600;</p>",
         "<tag> & \"q\" \u00e9\u00e9\U0001F600"},
        {"space before a line end vanishes", "<p>a </p><p> b</p>", "a\nb"},
        {"leading and trailing white space", "  <p>  a  </p>  ", "a"},
    });
}

// When nothing visible remains, including an empty or all-blank input, the result is no text
// rather than an empty string.
TEST(ExtractionHtml, HiddenContentIsSkipped) {
    runCases({
        {"head and title", "<html><head><title>T</title></head><body>b</body></html>", "b"},
        {"script, style, template",
         "<p>a<script>var x = '<p>no</p>';</script><style>p{}</style><template>t</template>b</p>",
         "ab"},
        {"iframe and object", "<p>a<iframe>i</iframe><object>o</object>b</p>", "ab"},
        {"unlisted elements are visible", "<noscript>n</noscript><a href=x>l</a>", "nl"},
        {"comments", "<p>a<!-- hidden -->b</p>", "ab"},
        {"nothing visible", "<html><head><title>T</title></head><body> <!-- c --> </body></html>",
         std::nullopt},
        {"only white space", " \n\t ", std::nullopt},
        {"empty", "", std::nullopt},
    });
}

// The limit counts characters of output, and inserted spaces and line feeds count too. At 6,
// "Hello " is kept and its trailing space is then trimmed, so it gives "Hello". At 4, "a", "b",
// "\n" and "c" fill the limit. A combining accent stays with its letter even across text nodes,
// but never joins a line feed. A zero or negative limit gives no text, and the largest values must
// not overflow.
TEST(ExtractionHtml, LimitCountsCharactersAndInsertedSeparators) {
    runCases({
        {"cut inside a word", "<p>Hello World</p>", "Hello", 5},
        {"space at the limit is trimmed", "<p>Hello World</p>", "Hello", 6},
        {"one more", "<p>Hello World</p>", "Hello W", 7},
        {"line feed counts", "<p>ab</p><p>cd</p>", "ab\nc", 4},
        {"a combining accent belongs to its letter", "<p>e\u0301x</p>", "e\u0301", 1},
        {"also from the next text node", "<p>e<b>\u0301</b>x</p>", "e\u0301", 1},
        {"a line feed is a character of its own", "<p>a</p><p>\u0301b</p>", "a\n\u0301", 3},
        {"zero", "<p>Hello</p>", std::nullopt, 0},
        {"negative", "<p>Hello</p>", std::nullopt, -3},
        {"near 2^62", "<p>Hello</p>", "Hello", int64_t{1} << 62},
        {"largest", "<p>Hello</p>", "Hello", std::numeric_limits<int64_t>::max()},
    });
}

// `htmlBytes` is an inclusive maximum on the input size. The 9-byte input passes at 9 and gives
// nothing at 8, and a negative value rejects every input.
TEST(ExtractionHtml, InputLongerThanHtmlBytesGivesNothing) {
    Limits limits = generousLimits();
    limits.htmlBytes = 9;
    EXPECT_EQ(text("<p>ab</p>", limits), "ab");
    limits.htmlBytes = 8;
    EXPECT_EQ(text("<p>ab</p>", limits), std::nullopt);
    limits.htmlBytes = -1;
    EXPECT_EQ(text("<p>ab</p>", limits), std::nullopt);
}

// Text handed to the walk is already decoded, so a charset or XML declaration, at the head or late
// in the body, must not make the parser read the bytes again in another encoding.
TEST(ExtractionHtml, DeclaredEncodingNeverChangesTheDecodedText) {
    const std::string accents = "\u00e9t\u00e9 \u20ac \u65e5\u672c";
    for (const std::string meta :
         {"<meta charset=\"iso-8859-1\">", "<meta charset=\"shift_jis\">",
          "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1252\">",
          "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"}) {
        EXPECT_EQ(htmlText(meta + "<p>" + accents + "</p><p>" + accents + "</p>"),
                  accents + "\n" + accents)
            << meta;
        // Also when the declaration sits late in the body.
        EXPECT_EQ(htmlText("<p>" + accents + "</p>" + meta + "<p>" + accents + "</p>"),
                  accents + "\n" + accents)
            << meta;
    }
}

TEST(ExtractionHtml, NulCharactersAreDroppedNotTheEndOfTheDocument) {
    // The explicit length keeps the embedded NUL bytes in the string; each one is dropped and
    // nothing after it is lost.
    EXPECT_EQ(htmlText(std::string("<p>a</p>\0<p>b\0c</p>\0", 21)), "a\nbc");
    // NULs inside what could begin markup are dropped as well, and the paragraph after them still
    // reads.
    EXPECT_EQ(htmlText(std::string("<\0?\0<p>x</p>", 12)), "x");
}

// Nesting far past the parser's depth limit must still give the text at the top, at the bottom and
// after the nesting, each on its own line.
TEST(ExtractionHtml, NoTextIsLostToNesting) {
    using ExtractionFixtures::deeplyNestedHtml;
    EXPECT_EQ(htmlText(deeplyNestedHtml("top", 400, "deep") + "<p>after</p>"), "top\ndeep\nafter");
    EXPECT_EQ(htmlText(deeplyNestedHtml("top", 600, "deep") + "<p>after</p>"), "top\ndeep\nafter");
    EXPECT_EQ(htmlText(deeplyNestedHtml("top", 100'000, "deep") + "<p>after</p>"),
              "top\ndeep\nafter");
    // 100,000 `<b><i>` pairs open 200,000 inline elements and never close them, yet the `x` inside
    // them still comes out on its own line after `top`.
    std::string inlineTags;
    for (int i = 0; i < 100'000; ++i) inlineTags += "<b><i>";
    EXPECT_EQ(htmlText("<p>top</p>" + inlineTags + "x"), "top\nx");
    // Paragraphs never closed, each holding an open span: every one is read.
    std::string unclosed, expected;
    // Each paragraph starts a new line, so the expected text joins the messages with "\n" and has
    // no leading break.
    for (int i = 0; i < 1000; ++i) {
        unclosed += "<p><span>Message " + std::to_string(i);
        expected += (i ? "\n" : "") + std::string("Message ") + std::to_string(i);
    }
    EXPECT_EQ(htmlText(unclosed), expected);
    // Raw text open where nesting ends stays hidden up to its end, whether the
    // cut falls on the script itself or inside the element around it.
    for (int depth : {HtmlParser::kMaximumDepth - 4, HtmlParser::kMaximumDepth - 3})
        EXPECT_EQ(htmlText(deeplyNestedHtml("top", depth, "<script>if (a<b) x();</script>b") +
                           "<p>after</p>"),
                  "top\nb\nafter")
            << depth;
}

// Text at every level of nesting that ends either side of the depth where a new
// parser takes over, and crosses it several times: every word, once, in order.
TEST(ExtractionHtml, TextAtEveryLevelAroundTheRestartDepth) {
    // The sizes below straddle the parser's depth limit and cross it two and three times over.
    const int most = HtmlParser::kMaximumDepth;
    // html and body are open around the divs.
    for (int divs : {most - 3, most - 2, most - 1, most, most + 1, 2 * most, 3 * most + 1}) {
        std::string html = "<html><body>";
        std::vector<std::string> words;
        for (int i = 0; i < divs; ++i) {
            html += "<div>t" + std::to_string(i);
            words.push_back("t" + std::to_string(i));
        }
        // A word follows each closing tag, so the expected order is t0 up to t(n-1), then c(n-1)
        // down to c0.
        for (int i = divs - 1; i >= 0; --i) {
            html += "</div>c" + std::to_string(i);
            words.push_back("c" + std::to_string(i));
        }
        // Each word sits at a block boundary, so the words are joined with single line feeds.
        std::string expected;
        for (const auto& word : words) expected += (expected.empty() ? "" : "\n") + word;
        EXPECT_EQ(htmlText(html + "</body></html>"), expected) << divs << " levels";
    }
}

// Unclosed, misnested and stray tags give what a browser shows. An unclosed comment, quote or
// script hides everything after it, and lone `<`, `>` and `&` stay as text. C0, DEL and C1
// controls are dropped except U+0085, which becomes a folded space along with the tab.
TEST(ExtractionHtml, MessyMarkupGivesTheTextABrowserShows) {
    runCases({
        {"unclosed list items", "<ul><li>one<li>two<li>three</ul>", "one\ntwo\nthree"},
        {"unclosed cells and rows", "<table><tr><td>a<td>b<tr><td>c</table>", "a\nb\nc"},
        {"misnested inline", "<p><b>bold <i>both</b> italic</i> plain</p>",
         "bold both italic plain"},
        {"block inside inline", "<b><div>one</div>two</b>", "one\ntwo"},
        {"stray end tags", "</div>a</span></p>b</td>", "a\nb"},
        {"missing html, head and body", "<title>T</title><p>text", "text"},
        {"unclosed comment hides the rest", "<p>a</p><!-- b <p>c", "a"},
        {"unquoted attributes", "<p class=x id=y>a</p><p title=z>b", "a\nb"},
        {"an unclosed quote hides the rest", "<p>a</p><p title=\"z>b</p>c", "a"},
        {"lone angle brackets and ampersands", "<p>1 < 2 > 0 & no entity;</p>",
         "1 < 2 > 0 & no entity;"},
        {"unclosed script runs to the end", "<p>a</p><script>b", "a"},
        {"control characters",
         "<p>a\x01"
         "b\x7F"
         "c\u0080\u0085d\u009Fe\tf</p>",
         "abc de f"},
    });
}

TEST(ExtractionHtml, SavedPage) {
    // A typical saved page, with head metadata, navigation, a figure, a table, an embed and
    // scripts.
    const std::string page = R"(<!DOCTYPE html>
<html lang="en">
<head>
  <meta charset="utf-8">
  <meta name="viewport" content="width=device-width, initial-scale=1">
  <title>Field notes &mdash; Spring</title>
  <link rel="stylesheet" href="https://example.com/site.css">
  <style>body { font-family: sans-serif; } .hidden { display: none }</style>
  <script>window.dataLayer = []; function gtag(){dataLayer.push(arguments);}</script>
</head>
<body class="post">
  <header><nav><ul><li><a href="/">Home</a></li><li><a href="/about">About</a></li></ul></nav></header>
  <main>
    <article>
      <h1>Spring   migration</h1>
      <p class="byline">By <a href="/me">Ana</a> &middot; <time datetime="2024-04-01">April 1</time></p>
      <p>We counted <strong>42</strong> birds at the
         <em>north</em>&nbsp;pond, and <a href="#t">more</a> below.</p>
      <figure><img src="a.jpg" alt="A heron"><figcaption>A heron, early.</figcaption></figure>
      <table>
        <thead><tr><th>Species</th><th>Count</th></tr></thead>
        <tbody><tr><td>Heron</td><td>3</td></tr></tbody>
      </table>
      <blockquote>Quiet water.<br>Loud birds.</blockquote>
      <iframe src="https://video.example.com/embed/1"></iframe>
      <template><p>Not shown</p></template>
    </article>
  </main>
  <footer><p>&copy; 2024 Notes</p></footer>
  <script src="/app.js"></script>
</body>
</html>
)";
    // The title, style, scripts, iframe and template give nothing, and the image's alt text is not
    // read. Each table cell gets its own line, the `br` splits the blockquote, and entities such
    // as `&middot;` and `&copy;` resolve.
    EXPECT_EQ(htmlText(page),
              "Home\nAbout\nSpring migration\nBy Ana \u00b7 April 1\n"
              "We counted 42 birds at the north pond, and more below.\n"
              "A heron, early.\nSpecies\nCount\nHeron\n3\nQuiet water.\nLoud birds.\n"
              "\u00a9 2024 Notes");
}

// The file path: reading, decoding and the byte limits around the walk.
TEST(ExtractionHtml, FilesAreDecodedBeforeTheWalk) {
    // Unlike `htmlText`, this reads a file, so the bytes are decoded to UTF-8 before the byte
    // limit and the walk.
    TestSupport::TempDir dir;
    // Only `htmlBytes` varies, and the same file name is rewritten for every call.
    auto outcomeText = [&](const std::string& bytes, int64_t htmlBytes) {
        Limits limits = generousLimits();
        limits.htmlBytes = htmlBytes;
        return extract(dir.write("page.html", bytes), Kind::html, limits).text;
    };
    EXPECT_EQ(outcomeText("<p>caf\xE9</p>", 100), "caf\u00e9");  // invalid UTF-8: Latin-1
    // A UTF-8 byte order mark is not text, and the hidden title leaves only the body's "x".
    EXPECT_EQ(
        outcomeText("\xEF\xBB\xBF<html><head><title>T</title></head><body>x</body></html>", 100),
        "x");
    // Each byte from 0x80 up grows to two in UTF-8: over htmlBytes after decoding.
    std::string latin = "<p>\xE9\xE9</p>";
    // `latin` is 9 bytes on disk, and each of its two 0xE9 bytes decodes to two UTF-8 bytes,
    // making 11. A limit of 11 passes, and 10, one below, gives nothing.
    EXPECT_EQ(outcomeText(latin, static_cast<int64_t>(latin.size()) + 2), "\u00e9\u00e9");
    EXPECT_EQ(outcomeText(latin, static_cast<int64_t>(latin.size()) + 1), std::nullopt);
    // An empty file gives no text, not an empty string.
    EXPECT_EQ(outcomeText("", 100), std::nullopt);
}

}  // namespace
