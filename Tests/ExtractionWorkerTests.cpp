// Extraction through the built worker: every kind of bad input is answered,
// the worker goes on, and nothing reaches standard error.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Tests/Support/ExtractionFixtures.h"
#include "Tests/Support/TestSupport.h"

namespace {

using LocalTextExtractionCore::Kind;
using LocalTextExtractionCore::Limits;
using nlohmann::json;
using TestSupport::generousLimits;

// One request to the worker: the file, its kind and limits, and the exact "extraction" value
// expected back; a null value only requires that some extraction is answered.
struct Case {
    std::string name, path;
    Kind kind;
    Limits limits;
    json extraction;
};

TEST(ExtractionWorker, EveryInputIsAnsweredAndStandardErrorStaysEmpty) {
    TestSupport::TempDir dir;
    std::string fifo = dir.file("pipe.txt");
    // A FIFO with no writer would block a plain open for reading; the case still expects an empty
    // extraction.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string zero = dir.file("zero.txt");
    // The links put endless devices behind ordinary text and HTML names, so the file name alone
    // cannot tell the reader what it is opening.
    ASSERT_EQ(::symlink("/dev/zero", zero.c_str()), 0);
    std::string random = dir.file("random.html");
    ASSERT_EQ(::symlink("/dev/urandom", random.c_str()), 0);
    std::string pdf = dir.file("notes.pdf");
    TestSupport::writeTextPdf(pdf, {{{"First page"}}, {{"Second page"}}, {{"Third page"}}});
    std::string pdfBytes = TestSupport::readFile(pdf);
    // Each damaged copy of the three-page PDF becomes its own case below, and any answer to it is
    // accepted.
    auto damaged = ExtractionFixtures::damagedCopies(pdfBytes);

    Limits generous = generousLimits();
    Limits twoPages = generous;
    // A two-page limit on the three-page PDF expects the first two pages' text, a "limit" failure
    // and the page count of 3 as "measured".
    twoPages.pdfPages = 2;
    Limits huge = generous;
    // The largest character limit, with /dev/zero and /dev/urandom, expects an empty extraction
    // rather than a read that never ends.
    huge.textCharacters = std::numeric_limits<int64_t>::max();
    Limits negative = generous;
    negative.textCharacters = -7;
    negative.pdfPages = -1;
    Limits zeroBytes = generous;
    // The office limit also covers e-mail and RTF; each 12-byte file in the last cases is reported
    // with its size as "measured".
    zeroBytes.htmlBytes = zeroBytes.pdfBytes = zeroBytes.officeBytes = 0;

    // "nothing" is an empty extraction with no text and no failure; "failed" carries only the
    // failure.
    const json nothing = json::object();
    const json failed = {{"failure", "failed"}};
    std::string nestedGroups;
    // 200,000 copies of "g:" open a 400,000-byte chain of nested groups in the To: header; only an
    // answer is required for it.
    for (int i = 0; i < 200'000; ++i) nestedGroups += "g:";
    std::vector<Case> cases = {
        {"fifo", fifo, Kind::plainText, generous, nothing},
        {"/dev/zero behind a text name", zero, Kind::plainText, generous, nothing},
        {"/dev/urandom behind an html name", random, Kind::html, generous, nothing},
        {"/dev/zero", "/dev/zero", Kind::plainText, huge, nothing},
        {"/dev/urandom", "/dev/urandom", Kind::plainText, huge, nothing},
        {"directory", dir.path(), Kind::html, generous, nothing},
        {"missing", dir.file("missing.pdf"), Kind::pdf, generous, nothing},
        {"read error", "/proc/self/mem", Kind::html, generous, failed},
        {"encrypted PDF", dir.write("locked.pdf", ExtractionFixtures::encryptedPdf()), Kind::pdf,
         generous, failed},
        {"PDF without pages", dir.write("none.pdf", ExtractionFixtures::pdfWithoutPages()),
         Kind::pdf, generous, nothing},
        {"HTML with invalid bytes",
         dir.write("bad.html", "<p>na\xEFve \xFF\xFE</p>"),
         Kind::html,
         generous,
         {{"text", "na\u00efve \u00ff\u00fe"}}},
        {"deep HTML",
         dir.write("deep.html", ExtractionFixtures::deeplyNestedHtml("top", 100'000, "deep")),
         Kind::html,
         generous,
         {{"text", "top\ndeep"}}},
        {"PDF page limit",
         pdf,
         Kind::pdf,
         twoPages,
         {{"text", "First page\n\nSecond page"}, {"failure", "limit"}, {"measured", 3}}},
        {"PDF over its byte limit",
         pdf,
         Kind::pdf,
         zeroBytes,
         {{"failure", "limit"}, {"measured", pdfBytes.size()}}},
        {"huge limit", pdf, Kind::pdf, huge, {{"text", "First page\n\nSecond page\n\nThird page"}}},
        {"negative limits",
         dir.write("n.txt", "text"),
         Kind::plainText,
         negative,
         {{"text", ""}, {"truncated", true}}},
        {"negative limits on a PDF", pdf, Kind::pdf, negative, nothing},
        {"RTF",
         dir.write("letter.rtf",
                   "{\\rtf1\\ansi\\ansicpg1251 \\'cf\\'f0\\'e8\\'e2\\'e5\\'f2 "
                   "\\u8364?\\par\\intbl a\\cell b\\cell\\row}"),
         Kind::rtf,
         generous,
         {{"text", "\u041f\u0440\u0438\u0432\u0435\u0442 \u20ac\na\tb\n"}}},
        {"no RTF", dir.write("plain.rtf", "Dear reader"), Kind::rtf, generous, failed},
        {"RTF groups nested without end",
         dir.write("deep.rtf", "{\\rtf1 kept" + std::string(4'000'000, '{') + "lost"),
         Kind::rtf,
         generous,
         {{"text", "kept"}}},
        {"e-mail",
         dir.write("note.eml",
                   "From: =?iso-8859-1?q?Ren=E9?= <rene@example.org>\r\nSubject: =?utf-8?b?"
                   "w6l0w6k=?=\r\nContent-Type: text/plain; charset=iso-8859-1\r\n"
                   "Content-Transfer-Encoding: quoted-printable\r\n\r\nCaf=E9 =\r\nau lait\r\n"),
         Kind::eml,
         generous,
         {{"text",
           "From: Ren\u00e9 <rene@example.org>\nSubject: \u00e9t\u00e9\n\nCaf\u00e9 au lait"}}},
        {"no e-mail", dir.write("plain.eml", "Dear reader"), Kind::eml, generous, failed},
        {"e-mail groups nested without end",
         dir.write("groups.eml", "To: " + nestedGroups + "a@b\n\nbody"), Kind::eml, generous,
         json()},
        {"e-mail over the office byte limit",
         dir.write("large.eml", "Subject: x\n\n"),
         Kind::eml,
         zeroBytes,
         {{"failure", "limit"}, {"measured", 12}}},
        {"RTF over the office byte limit",
         dir.write("large.rtf", "{\\rtf1 text}"),
         Kind::rtf,
         zeroBytes,
         {{"failure", "limit"}, {"measured", 12}}},
    };
    // Damaged copies get a null expectation, so any extraction answer passes for them.
    for (size_t i = 0; i < damaged.size(); ++i)
        cases.push_back({"damaged PDF " + std::to_string(i),
                         dir.write("damaged" + std::to_string(i) + ".pdf", damaged[i]), Kind::pdf,
                         generous, json()});

    // One worker serves every case in turn, so each answer also shows that the worker survived all
    // the cases before it.
    TestSupport::Worker worker;
    for (const auto& c : cases) {
        std::string line = worker.request(TestSupport::extractRequest(c.path, c.kind, c.limits));
        json response = json::parse(line);
        // json::parse throws on a line that is not JSON, which fails the test just as a missing
        // "extraction" member does.
        ASSERT_TRUE(response.contains("extraction")) << c.name << ": " << line;
        if (!c.extraction.is_null()) {
            EXPECT_EQ(response["extraction"], c.extraction) << c.name;
        }
    }
    // After all the cases the worker must exit with status 0 and have written nothing to standard
    // error.
    EXPECT_EQ(worker.finish(), 0);
    EXPECT_EQ(worker.errors(), "");
}

}  // namespace
