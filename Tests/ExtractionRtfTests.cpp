// The RTF reader: tokens, code pages, Unicode escapes, skipped destinations,
// tables, its bounds (group depth, decode pieces, characters, answer bytes) and
// documents as real writers produce them.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/Platform/TextEncoding.h"
#include "Core/Platform/Unicode.h"
#include "Core/Services/LocalOCRWorkerWireLimits.h"
#include "Core/Services/LocalTextExtractionCoreRTF.h"
#include "Tests/Support/TestSupport.h"

namespace {

using namespace LocalTextExtractionCore;
using TestSupport::generousLimits;
using TestSupport::TempDir;

// Passed as the character limit to rtfText so that no expectation is shaped by truncation.
constexpr int64_t kNoLimit = INT64_MAX;

std::string rtf(std::string_view body) {
    // The space after \ansi is the control word's delimiter and is consumed, so the body's first
    // character is the first character of the text.
    return "{\\rtf1\\ansi " + std::string(body) + "}";
}

std::string cut(std::string text, int64_t characters) {
    // Cuts after the given number of characters when cutAfterCharacters returns a position; when
    // it returns none, the text is kept whole.
    if (auto at = Unicode::cutAfterCharacters(text, characters)) text.resize(*at);
    return text;
}

struct Case {
    const char* what;
    std::string document;
    std::string text;
};

void expectCases(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        // A document that is not RTF yields no value; ASSERT stops at that case, because there is
        // no text to compare.
        auto text = rtfText(c.document, kNoLimit);
        ASSERT_TRUE(text.has_value()) << c.what;
        EXPECT_EQ(*text, c.text) << c.what;
    }
}

// A document as pandoc 2.17 writes it from a short Markdown letter.
constexpr std::string_view kPandocLetter =
    R"({\rtf1\ansi\deff0{\fonttbl{\f0 \fswiss Helvetica;}{\f1 \fmodern Courier;}}
{\colortbl;\red255\green0\blue0;\red0\green0\blue255;}
\widowctrl\hyphauto

{\pard \ql \f0 \sa180 \li0 \fi0 Dear Ms.\u160?Nov\u225?k,\par}
{\pard \ql \f0 \sa180 \li0 \fi0 Thank you for the {\i invoice} of 12 March \u8212- \u8364?1,250.00 as agreed.\par}
{
\trowd \trgaph120
\clbrdrb\brdrs\cellx4320\clbrdrb\brdrs\cellx8640
\trkeep\intbl
{
{{\pard\intbl \ql \f0 \sa0 \li0 \fi0 Item\par}
\cell}
{{\pard\intbl \ql \f0 \sa0 \li0 \fi0 Price\par}
\cell}
}
\intbl\row}
{
\trowd \trgaph120
\cellx4320\cellx8640
\trkeep\intbl
{
{{\pard\intbl \ql \f0 \sa0 \li0 \fi0 Desk\par}
\cell}
{{\pard\intbl \ql \f0 \sa0 \li0 \fi0 900\par}
\cell}
}
\intbl\row}
{\pard \ql \f0 \sa180 \li0 \fi0 \par}
{\pard \ql \f0 \sa180 \li0 \fi0 See {\field{\*\fldinst{HYPERLINK "https://example.com/terms"}}{\fldrslt{\ul
our terms
}}}
.\par}
{\pard \ql \f0 \sa180 \li0 \fi0 \u922?\u945?\u955?\u951?\u956?\u941?\u961?\u945?, \u1055?\u1088?\u1080?\u1074?\u1077?\u1090?, \u26085?\u26412?\u35486? \u55357?\u56832?\par}
}
)";

// The shape of a word processor's own files: tables of fonts, colours and
// styles, metadata, bookmarks, a picture, a field and a table with cell
// paragraphs, in a Cyrillic code page with Western fonts beside it.
constexpr std::string_view kWordProcessorLetter =
    R"({\rtf1\adeflang1025\ansi\ansicpg1251\uc1\adeff0\deff0\stshfdbch0\deflang1049{\fonttbl{\f0\fbidi \froman\fcharset204\fprq2{\*\panose 02020603050405020304}Times New Roman;}
{\f1\fbidi \fswiss\fcharset0\fprq2{\*\panose 020b0604020202020204}Arial;}{\f2\fbidi \fmodern\fcharset128\fprq1 MS Gothic{\*\falt \'82\'6c\'82\'72 \'83\'53\'83\'56\'83\'62\'83\'4e};}}
{\colortbl;\red0\green0\blue0;\red0\green0\blue255;}{\stylesheet{\ql \li0\ri0\widctlpar\aspalpha\aspnum\faauto\adjustright\rin0\lin0\itap0 \rtlch\fcs1 \af0\afs24\alang1025 \ltrch\fcs0 \fs24\lang1049\langfe1049\cgrid\langnp1049\langfenp1049 \snext0 \sqformat \spriority0 Normal;}}
{\*\rsidtbl \rsid1845872\rsid6757415}{\info{\title \'cf\'e8\'f1\'fc\'ec\'ee}{\author User}{\creatim\yr2024\mo3\dy12\hr9\min5}}{\*\xmlnstbl {\xmlns1 http://schemas.microsoft.com/office/word/2003/wordml}}
\paperw11906\paperh16838\margl1701\margr850\margt1134\margb1134\gutter0\ltrsect
{\header \pard\plain \ql \f0 \'ca\'ee\'eb\'ee\'ed\'f2\'e8\'f2\'f3\'eb\par}
\pard\plain \ltrpar\ql \li0\ri0\widctlpar\wrapdefault\aspalpha\aspnum\faauto\adjustright\rin0\lin0\itap0 \rtlch\fcs1 \af0\afs24\alang1025 \ltrch\fcs0 \fs24\lang1049\langfe1049\cgrid\langnp1049\langfenp1049 {\rtlch\fcs1 \af0 \ltrch\fcs0 \insrsid6757415 \'d3\'e2\'e0\'e6\'e0\'e5\'ec\'fb\'e9 }{\*\bkmkstart start}{\*\bkmkend start}{\rtlch\fcs1 \af1 \ltrch\fcs0 \f1\insrsid6757415 Mr\'e9sz,}{\rtlch\fcs1 \af0 \ltrch\fcs0 \insrsid6757415 
\par }{\rtlch\fcs1 \af0 \ltrch\fcs0 \insrsid6757415 \'f1\'ec\'e5\'f2\'e0 {\f2 \'8c\'a9\'90\'cf}\u8470\'b9 5 {\field{\*\fldinst {\rtlch\fcs1 \af0 \ltrch\fcs0 \insrsid6757415  HYPERLINK "http://example.com/" }}{\fldrslt {\rtlch\fcs1 \af0 \ltrch\fcs0 \cf2\ul\insrsid6757415 \'f1\'f1\'fb\'eb\'ea\'e0}}}\sectd \ltrsect
\par }{\*\shppict{\pict{\*\picprop\shplid1025}\picw100\pich100\pngblip 89504e470d0a1a0a0000000d49484452}}{\nonshppict{\pict\wmetafile8 0100090000}}
\trowd \irow0\irowband0\ltrrow\ts11\trgaph108\trleft-108\cellx4677\cellx9462\pard\plain \ltrpar\ql \li0\ri0\widctlpar\intbl\wrapdefault {\rtlch\fcs1 \af0 \ltrch\fcs0 \insrsid6757415 \'d1\'f2\'ee\'eb}{\rtlch\fcs1 \af0 \ltrch\fcs0 \insrsid6757415 \cell }{\rtlch\fcs1 \af0 \ltrch\fcs0 \insrsid6757415 1200\cell }\pard\plain \ltrpar\ql \li0\ri0\widctlpar\intbl\wrapdefault {\rtlch\fcs1 \af0 \ltrch\fcs0 \insrsid6757415 \trowd \irow0\irowband0\ltrrow\cellx4677\cellx9462\row }\pard\plain \ltrpar\ql \li0\ri0\widctlpar\wrapdefault {\rtlch\fcs1 \af0 \ltrch\fcs0 \insrsid6757415 \'c8\'f2\'ee\'e3\'ee
\par }{\*\themedata 504b030414000600080000002100e9de0fbfff0000001c020000130000005b436f6e74656e745f54797065735d2e786d6c}}
)";

TEST(ExtractionRtf, DocumentsAsRealWritersProduceThem) {
    expectCases({
        {"pandoc", std::string(kPandocLetter),
         "Dear Ms.\u00A0Nov\u00E1k,\n"
         "Thank you for the invoice of 12 March \u2014 \u20AC1,250.00 as agreed.\n"
         "Item\tPrice\nDesk\t900\n\n"
         "See our terms.\n"
         "\u039A\u03B1\u03BB\u03B7\u03BC\u03AD\u03C1\u03B1, "
         "\u041F\u0440\u0438\u0432\u0435\u0442, \u65E5\u672C\u8A9E \U0001F600\n"},
        {"word processor", std::string(kWordProcessorLetter),
         "\u0423\u0432\u0430\u0436\u0430\u0435\u043C\u044B\u0439 Mr\u00E9sz,\n"
         "\u0441\u043C\u0435\u0442\u0430 \u898B\u7A4D\u2116 5 "
         "\u0441\u0441\u044B\u043B\u043A\u0430\n"
         "\u0421\u0442\u043E\u043B\t1200\n"
         "\u0418\u0442\u043E\u0433\u043E\n"},
    });
}

TEST(ExtractionRtf, CodePagesOfTheDocumentAndOfItsFonts) {
    // Font 1's \fcharset204 decodes as Cyrillic, font 2's \fcharset128 as Shift-JIS, font 3's
    // \fcharset0 as Western and font 4's \cpg1253 as Greek, as the expected texts show; font 0
    // declares nothing.
    const std::string fonts =
        "{\\fonttbl{\\f0 Arial;}{\\f1\\fcharset204 Arial Cyr;}{\\f2\\fcharset128 Mincho;}"
        "{\\f3\\fcharset0 Times;}{\\f4\\cpg1253 Greek;}}";
    expectCases({
        {"windows-1252 by default", rtf("caf\\'e9 \\'80 \\'E9"), "caf\u00E9 \u20AC \u00E9"},
        {"windows-1251 declared", rtf("\\ansicpg1251 \\'cf\\'f0\\'e8\\'e2\\'e5\\'f2"),
         "\u041F\u0440\u0438\u0432\u0435\u0442"},
        // Shift-JIS: the trail byte of the second character is a plain letter.
        {"932 declared", rtf("\\ansicpg932 \\'82\\'a0\\'83N"), "\u3042\u30AF"},
        {"936 declared", rtf("\\ansicpg936 \\'c4\\'e3"), "\u4F60"},
        {"a declared code page without a converter reads as 1252", rtf("\\ansicpg1200 \\'e9"),
         "\u00E9"},
        {"8-bit bytes written as they are", rtf("\\ansicpg1251 \xcf\xf0"), "\u041F\u0440"},
        {"fonts switch the code page within their group",
         rtf("\\ansicpg1252" + fonts +
             "\\'e9{\\f1 \\'e9}{\\f2 \\'82\\'a0}{\\f3 \\'e9}{\\f4 \\'e1}\\'e9"),
         "\u00E9\u0439\u3042\u00E9\u03B1\u00E9"},
        {"a font without a character set reads in the document's",
         rtf("\\ansicpg1251" + fonts + "\\f0 \\'e9\\f1 \\'e9\\f3 \\'e9"), "\u0439\u0439\u00E9"},
        {"the default font's character set, again after \\plain",
         "{\\rtf1\\ansi\\deff1" + fonts + "\\'e9\\f0 \\'e9\\plain \\'e9}", "\u0439\u00E9\u0439"},
        {"half a double-byte character, cut by a font change, is dropped",
         rtf(fonts + "{\\f2 \\'82}\\'e9"), "\u00E9"},
    });
}

TEST(ExtractionRtf, UnicodeEscapesAndTheirFallbacks) {
    expectCases({
        {"one fallback character by default", rtf("a\\u233?b"), "a\u00E9b"},
        {"a fallback written as a hex byte", rtf("\\u1087\\'ef x"), "\u043F x"},
        {"\\uc0: no fallback", rtf("\\uc0\\u233 b"), "\u00E9b"},
        {"\\uc2: two fallback bytes", rtf("\\uc2\\u20320\\'c4\\'e3x"), "\u4F60x"},
        {"\\uc holds within its group", rtf("{\\uc2\\u233 ab}\\u233 cd"), "\u00E9\u00E9d"},
        {"a group ends the fallback", rtf("{\\uc3\\u233 a}b"), "\u00E9b"},
        {"control words count as one fallback character", rtf("\\u233\\par b"), "\u00E9b"},
        {"negative values are 16-bit", rtf("\\u-200?"), "\uFF38"},
        {"a surrogate pair", rtf("\\u-10179?\\u-8704?"), "\U0001F600"},
        {"a surrogate pair written unsigned", rtf("\\u55357?\\u56832?"), "\U0001F600"},
        {"a lone high surrogate", rtf("\\u-10179?x"), "\uFFFDx"},
        {"a lone low surrogate", rtf("x\\u-8704?"), "x\uFFFD"},
        {"two high surrogates", rtf("\\u-10179?\\u-10179?\\u-8704?"), "\uFFFD\U0001F600"},
        {"values past 16 bits up to U+10FFFF", rtf("\\u128512?"), "\U0001F600"},
        {"values past any character", rtf("a\\u99999999999999999999?b"), "a\uFFFDb"},
        {"control characters are no text", rtf("a\\u7?\\'01\\'7f\\'81b\\u0?"), "ab"},
    });
}

TEST(ExtractionRtf, SymbolsBreaksAndTables) {
    expectCases({
        {"paragraphs and breaks",
         rtf("one\\par two\\line three\\sect four\\page five\\\nsix\\\r\nseven"),
         "one\ntwo\nthree\nfour\nfive\nsix\nseven"},
        {"line breaks in the file are no text", rtf("a\r\nb\nc"), "abc"},
        {"a control word's space is its own", rtf("\\b bold\\b0  plain"), "bold plain"},
        {"named characters",
         rtf("a\\~b\\_c\\-d\\emdash\\endash\\lquote\\rquote\\ldblquote\\rdblquote\\bullet\\tab "
             "e\\{\\}\\\\"),
         "a\u00A0b-cd\u2014\u2013\u2018\u2019\u201C\u201D\u2022\te{}\\"},
        {"tab characters, shown only where text is", rtf("a\tb{\\pict\t}{\\*\\x\t}{\\v\t}"),
         "a\tb"},
        {"hidden text", rtf("a{\\v hidden}b\\v c\\v0 d"), "abd"},
        {"cells, empty ones kept inside the row",
         rtf("\\trowd\\cellx1\\cellx2\\cellx3\\pard\\intbl a\\cell\\cell c\\cell\\row"
             "\\trowd\\pard\\intbl\\cell\\cell z\\cell\\row"),
         "a\t\tc\n\t\tz\n"},
        {"paragraphs inside a cell join with a space, trailing empty cells add nothing",
         rtf("\\trowd\\pard\\intbl d\\par e\\cell f\\cell\\cell\\row\\pard after\\par"),
         "d e\tf\nafter\n"},
        {"a row left without \\row ends at the next paragraph",
         rtf("\\pard\\intbl a\\cell b\\cell\\pard\\par c"), "a\tb\nc"},
        {"nested tables",
         rtf("\\intbl a\\cell{\\itap2 x\\nestcell y\\nestcell\\nestrow}\\cell\\row"), "a\tx\ty\n"},
    });
}

TEST(ExtractionRtf, DestinationsWithoutBodyTextAreSkipped) {
    expectCases({
        {"tables, metadata, headers, notes and unknown ignorable groups",
         rtf("{\\fonttbl{\\f0 Arial;}}{\\colortbl;\\red0;}{\\stylesheet{\\s0 Normal;}}"
             "{\\info{\\title T}{\\author A}}{\\*\\generator G;}{\\header H\\par}{\\footer F\\par}"
             "{\\footnote N}{\\annotation C}{\\*\\unknown U}{\\xe index}{\\pn{\\pntxtb P}}body"),
         "body"},
        {"list numbers are shown", rtf("{\\listtext 1.\\tab}item"), "1.\titem"},
        {"pictures, their hex data and binary data skipped by its count",
         rtf("a{\\pict\\wmetafile8 0a0b{\\*\\blipuid 01}0c}b{\\pict\\bin4 }{\\{ }c\\bin3 {}}d"),
         "abcd"},
        {"\\bin with no count, a negative one, or one past the end",
         "{\\rtf1 a\\bin b\\bin-5 c\\bin99 }}}", "abc"},
        {"fields show their result, not their instruction",
         rtf("see {\\field{\\*\\fldinst HYPERLINK \"http://x\"}{\\fldrslt here}} and "
             "{\\field{\\fldinst PAGE}{\\fldrslt 3}}"),
         "see here and 3"},
        {"objects show their result",
         rtf("a {\\object\\objemb{\\*\\objclass Excel}{\\*\\objdata 0102}{\\result{\\pard r}}} b"),
         "a r b"},
        {"text boxes show their text once",
         rtf("{\\shp{\\*\\shpinst{\\sp{\\sn fill}{\\sv 1}}{\\shptxt inside}}{\\shprslt inside}}"),
         "inside"},
        {"a destination word in the document's own group skips nothing",
         "{\\rtf1 a\\pict b\\*\\fonttbl c}", "abc"},
        {"text after the document's group is not the document's", "{\\rtf1 a}b{\\rtf1 c}", "a"},
    });
}

TEST(ExtractionRtf, GroupsDeeperThanTheBoundAreSkippedAndTheRestIsRead) {
    // The document's own group counts as one.
    auto nested = [](size_t depth) {
        return "{\\rtf1 top " + std::string(depth - 1, '{') + "x" + std::string(depth - 1, '}') +
               " y}";
    };
    EXPECT_EQ(rtfText(nested(kRtfMostGroupDepth - 1), kNoLimit), "top x y");
    EXPECT_EQ(rtfText(nested(kRtfMostGroupDepth), kNoLimit), "top x y");
    // One level past the bound, the group holding x is skipped, while the spaces on either side of
    // it stay, hence the two spaces.
    EXPECT_EQ(rtfText(nested(kRtfMostGroupDepth + 1), kNoLimit), "top  y");
    // Without end: a million groups opened and never closed.
    EXPECT_EQ(rtfText("{\\rtf1 before" + std::string(1'000'000, '{') + "x", kNoLimit), "before");
}

TEST(ExtractionRtf, WhatIsNoRtfAndWhatIsUnfinished) {
    // Empty input, plain text, a cut-off header, an upper-case \RTF1, a BOM alone and text before
    // the group are all not RTF.
    for (std::string_view notRtf :
         {"", "hello", "{\\rt", "{\\RTF1 a}", "\xEF\xBB\xBF", "x{\\rtf1 a}"})
        EXPECT_EQ(rtfText(notRtf, kNoLimit), std::nullopt) << notRtf;
    // A BOM and whitespace before the opening brace are allowed.
    EXPECT_EQ(rtfText("\xEF\xBB\xBF \r\n\t{\\rtf1 a}", kNoLimit), "a");
    // A document with no text gives an empty string, not a missing one.
    EXPECT_EQ(rtfText("{\\rtf1}", kNoLimit), "");
    expectCases({
        {"unterminated group", "{\\rtf1 a{\\b b", "ab"},
        {"a hex byte cut short shows its digit", "{\\rtf1 a\\'e", "ae"},
        {"cut after a backslash", "{\\rtf1 a\\", "a"},
        {"cut inside a Unicode fallback", "{\\rtf1 a\\u233", "a\u00E9"},
        {"cut inside a double-byte character", "{\\rtf1\\ansicpg932 a\\'82", "a"},
        {"a hex byte without hex digits", "{\\rtf1 a\\'zzb}", "azzb"},
        {"a control word of any length", "{\\rtf1 a\\" + std::string(100'000, 'x') + " b}", "ab"},
    });
}

// A double-byte character split between two decode pieces, on either side of
// the piece's end, is decoded whole.
TEST(ExtractionRtf, CharactersSplitBetweenDecodePiecesAreDecodedWhole) {
    // The prefix letters put the first pair of double-byte characters just before, across and just
    // after the end of the first decode piece; the run of kRtfDecodeBytes letters after them puts
    // the last character in a later piece.
    for (size_t before : {kRtfDecodeBytes - 2, kRtfDecodeBytes - 1, kRtfDecodeBytes}) {
        std::string document = "{\\rtf1\\ansicpg932 " + std::string(before, 'a') +
                               "\\'82\\'a0\\'83N" + std::string(kRtfDecodeBytes, 'b') +
                               "\\'82\\'a0}";
        EXPECT_EQ(rtfText(document, kNoLimit), std::string(before, 'a') + "\u3042\u30AF" +
                                                   std::string(kRtfDecodeBytes, 'b') + "\u3042")
            << before;
    }
}

// Bytes that wait for decoding past the decoder's own chunk (a run after
// text that nearly filled a piece) are decoded in several rounds, all kept.
TEST(ExtractionRtf, PiecesLargerThanTheDecodersChunkAreDecodedWhole) {
    // Two full decoder chunks plus one byte, so the run needs three decoder rounds.
    const size_t bytes = static_cast<size_t>(TextEncoding::kDecodeChunk) * 2 + 1;
    // The prefix of kRtfDecodeBytes - 1 letters nearly fills one piece, and \b puts a control word
    // between it and the run of raw 0xE9 bytes; each of those bytes decodes to "й" in
    // windows-1251.
    std::string document = "{\\rtf1\\ansicpg1251 " + std::string(kRtfDecodeBytes - 1, 'a') +
                           "\\b " + std::string(bytes, '\xe9') + "}";
    std::string expected = std::string(kRtfDecodeBytes - 1, 'a');
    for (size_t i = 0; i < bytes; ++i) expected += "\u0439";
    EXPECT_EQ(rtfText(document, kNoLimit), expected);
}

// A few megabytes as a document holds them: paragraphs in a code page and in
// Unicode escapes, pictures between them, table rows; every internal piece is
// crossed many times.
struct LargeDocument {
    std::string rtf;
    std::string text;
};

LargeDocument largeDocument(size_t paragraphs) {
    LargeDocument d;
    d.rtf =
        "{\\rtf1\\ansi\\ansicpg1251\\deff0{\\fonttbl{\\f0\\fcharset204 Arial;}"
        "{\\f1\\fcharset0 Times;}}\n";
    const std::string picture(7'001, 'f');
    for (size_t i = 0; i < paragraphs; ++i) {
        const std::string n = std::to_string(i);
        // The space after the \'88 fallback is text, which gives the "€ " in the expected text.
        d.rtf += "{\\pard\\f0 paragraph " + n + " \\'cf\\'f0\\'e8 {\\f1 caf\\'e9} \\u8364\\'88 " +
                 "\\u-10179?\\u-8704?\\par}\n";
        d.text += "paragraph " + n + " \u041F\u0440\u0438 caf\u00E9 \u20AC \U0001F600\n";
        if (i % 50 == 0) d.rtf += "{\\*\\shppict{\\pict\\pngblip " + picture + "}}";
        if (i % 7 == 0) {
            d.rtf += "\\trowd\\pard\\intbl r" + n + "\\cell\\cell x\\cell\\row\\pard\n";
            d.text += "r" + n + "\t\tx\n";
        }
    }
    d.rtf += "}";
    return d;
}

TEST(ExtractionRtf, LargeDocumentsReadWholeAndCutExactly) {
    const LargeDocument d = largeDocument(40'000);
    // The size check proves that a whole read crosses the internal pieces many times.
    ASSERT_GT(d.rtf.size(), 3'000'000u);
    EXPECT_EQ(rtfText(d.rtf, kNoLimit), d.text);

    TempDir dir;
    const std::string path = dir.write("large.rtf", d.rtf);
    const int64_t characters = Unicode::countCharacters(d.text);
    // Zero, one, an odd count in the middle and the counts at and just under the full text; each
    // cut is exact, and cutting by characters is never a failure.
    for (int64_t limit : {int64_t{0}, int64_t{1}, int64_t{100'003}, characters - 1, characters}) {
        Limits limits = generousLimits();
        limits.textCharacters = limit;
        Outcome outcome = extract(path, Kind::rtf, limits);
        ASSERT_TRUE(outcome.text.has_value()) << limit;
        EXPECT_EQ(*outcome.text, cut(d.text, limit)) << limit;
        EXPECT_FALSE(outcome.failure.has_value()) << limit;
    }
}

TEST(ExtractionRtf, ReadingStopsPastTheLargestAnswer) {
    const size_t most = LocalOCRWorkerWire::maximumMessageBytes;
    // The body runs past the largest message by two decode pieces and ten bytes, so reading must
    // stop on its own.
    const std::string body(most + 2 * kRtfDecodeBytes + 10, 'w');
    auto text = rtfText(rtf(body), kNoLimit);
    ASSERT_TRUE(text.has_value());
    // Reading stops once its output passes the largest message, but not before finishing the
    // current piece: the text is more than the maximum, at most one piece beyond it, and a prefix
    // of the body.
    EXPECT_GT(text->size(), most);
    EXPECT_LE(text->size(), most + kRtfDecodeBytes);
    EXPECT_TRUE(body.starts_with(*text));
}

TEST(ExtractionRtf, LimitsOfTheOfficeKindsAndTheDeadline) {
    TempDir dir;
    const std::string letter = dir.write("letter.rtf", rtf("Hello\\par"));
    Limits limits = generousLimits();
    // An office limit equal to the file's size still reads it, so the limit is inclusive.
    limits.officeBytes = static_cast<int64_t>(TestSupport::readFile(letter).size());
    Outcome hello;
    hello.text = "Hello\n";
    EXPECT_EQ(extract(letter, Kind::rtf, limits), hello);
    limits.officeBytes -= 1;
    Outcome over = extract(letter, Kind::rtf, limits);
    EXPECT_EQ(over.failure, Failure::limit);
    // One byte less fails with Failure::limit, and measured reports the file's real size.
    EXPECT_EQ(over.measured, limits.officeBytes + 1);

    // A document whose only group is an ignorable destination compares equal to a default Outcome.
    EXPECT_EQ(extract(dir.write("empty.rtf", rtf("{\\*\\x y}")), Kind::rtf, generousLimits()),
              Outcome{});
    Outcome failed;
    failed.failure = Failure::failed;
    // A file that is not RTF, read as Kind::rtf, fails with Failure::failed and nothing else set.
    EXPECT_EQ(extract(dir.write("letter.rtf.txt", "Hello"), Kind::rtf, generousLimits()), failed);

    // The checkpoint is called as the reading goes, and its deadline ends it.
    const std::string large = dir.write("large.rtf", largeDocument(2'000).rtf);
    int calls = 0;
    auto count = [&] { ++calls; };
    ASSERT_TRUE(extract(large, Kind::rtf, generousLimits(), count).text.has_value());
    // The checkpoint runs about once per kRtfCheckpointBytes of input; one call fewer is allowed
    // for the last, partial stretch.
    EXPECT_GE(calls,
              static_cast<int>(TestSupport::readFile(large).size() / kRtfCheckpointBytes) - 1);
    Outcome timedOut;
    timedOut.failure = Failure::timedOut;
    // A checkpoint that throws ends the read with Failure::timedOut alone, without any partial
    // text.
    EXPECT_EQ(extract(large, Kind::rtf, generousLimits(), [] { throw DeadlineExceeded{}; }),
              timedOut);
}

}  // namespace
