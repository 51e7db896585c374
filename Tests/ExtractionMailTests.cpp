// The e-mail reader: messages as Python's email package writes them (headers
// with encoded words, declared charsets, alternatives, attachments of every
// kind the worker reads, forwarded messages), one budget for a message and its
// attachments, and messages built to exhaust the parser.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/Platform/ChildProcess.h"
#include "Core/Platform/Unicode.h"
#include "Core/Services/LocalTextExtractionCoreMail.h"
#include "Tests/Support/TestSupport.h"

namespace {

using namespace LocalTextExtractionCore;
using TestSupport::generousLimits;
using TestSupport::TempDir;

// Samples directory, passed to the Python script that builds the messages and also used to read
// each attachment's file on its own for comparison.
const std::string kSamples = QUENLY_SOURCE_DIR "/samples/";
// Every generated message carries this Date header; headers() and the forwarded inner message both
// expect it verbatim.
constexpr const char* kDate = "Sat, 14 Mar 2026 09:26:53 +0000";

// Builds the header block the reader is expected to print: From, To, an optional Cc and then
// Subject and Date, with no trailing newline, so callers append "\n\n" before the body text.
std::string headers(std::string_view subject,
                    std::string_view from = "Zoë Ångström <zoe@example.org>",
                    std::string_view cc = "") {
    std::string text =
        "From: " + std::string(from) + "\nTo: Bob Lee <bob@example.org>, carol@example.org\n";
    // An empty cc omits the Cc line entirely rather than printing an empty header.
    if (!cc.empty()) text += "Cc: " + std::string(cc) + "\n";
    return text + "Subject: " + std::string(subject) + "\nDate: " + kDate;
}

std::string repeated(std::string_view piece, size_t times) {
    std::string out;
    // Reserving piece.size() * times up front keeps the hostile inputs of hundreds of thousands of
    // repeats to a single allocation.
    out.reserve(piece.size() * times);
    for (size_t i = 0; i < times; ++i) out += piece;
    return out;
}

std::string textOf(const Outcome& outcome) {
    // A missing text becomes "(no text)", so EXPECT_EQ against an expected string fails visibly
    // instead of comparing to an empty string.
    return outcome.text.value_or("(no text)");
}

// The messages of Tests/Support/MailMessages.py, written once for the suite.
class MailMessages : public ::testing::Test {
  protected:
    // Runs the Python script once for the whole suite with the output directory and the samples
    // directory; the suite's messages exist only if it exits with 0.
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        ChildProcess::Options options;
        options.executable = "/usr/bin/python3";
        options.arguments = {QUENLY_SOURCE_DIR "/Tests/Support/MailMessages.py", dir_->path(),
                             kSamples};
        // Standard output is discarded but standard error is inherited, so a failing script's
        // traceback shows in the test log.
        options.output = ChildProcess::Stream::null;
        options.error = ChildProcess::Stream::inherit;
        auto python = ChildProcess::spawn(options);
        ASSERT_TRUE(python.has_value());
        ASSERT_EQ(python->wait(), 0);
    }
    // Deletes the directory and everything written into it; dir_ is reset so no test can reach a
    // deleted directory.
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static std::string message(std::string_view name) { return dir_->file(name); }
    // Reads a generated message as Kind::eml; by default with generous limits and an empty
    // checkpoint, so only tests that pass their own limits can hit a bound.
    static Outcome read(std::string_view name, const Limits& limits = generousLimits(),
                        const Checkpoint& checkpoint = {}) {
        return extract(message(name), Kind::eml, limits, checkpoint);
    }

  private:
    // Owned by the suite: created in SetUpTestSuite, deleted in TearDownTestSuite.
    static TempDir* dir_;
};
TempDir* MailMessages::dir_ = nullptr;

// Each expected text is the header block, a blank line and the body, decoded from the message's
// declared charset (plain, alternative, HTML, Latin-1, KOI8-R).
TEST_F(MailMessages, HeadersAndBodyInTheirCharsets) {
    const struct {
        const char* file;
        std::string text;
    } cases[] = {
        {"plain.eml",
         headers("Café meeting on Thursday", "Zoë Ångström <zoe@example.org>",
                 "Dana Øster <dana@example.org>") +
             "\n\nDear Bob,\n\nthe café opens at nine.\nBring the naïve drafts.\n\nZoë"},
        {"alternative.eml", headers("Garden party") + "\n\nPlain version: tulips and roses."},
        {"html.eml", headers("Newsletter") + "\n\nSpring news\nSeeds & bulbs arrived."},
        {"latin1.eml", headers("Fête à Noël") + "\n\nCrème brûlée et pâté pour la fête."},
        {"koi8r.eml",
         headers("Привет из Москвы", "Иван <ivan@example.org>") + "\n\nДобрый день, коллеги."},
    };
    for (const auto& c : cases) {
        // The file name is streamed with each expectation so a failing case names its message.
        Outcome outcome = read(c.file);
        EXPECT_EQ(textOf(outcome), c.text) << c.file;
        EXPECT_FALSE(outcome.failure) << c.file;
    }
}

// Each attachment's text under its heading is what the worker reads from the
// same file alone; a picture shows its name only.
TEST_F(MailMessages, AttachmentsReadAsTheirFilesAre) {
    const std::string text = textOf(read("attachments.eml"));
    // The body comes first and the PDF's heading follows it directly, which fixes the order of the
    // opening attachments.
    EXPECT_TRUE(
        text.starts_with(headers("Documents for the trip") +
                         "\n\nThe files are attached.\n\n[Attachment: meeting-notes.pdf]\n"))
        << text;
    const struct {
        const char* file;
        Kind kind;
    } files[] = {
        {"meeting-notes.pdf", Kind::pdf},    {"book-club.odt", Kind::odt},
        {"budget.xlsx", Kind::xlsx},         {"garden-plan.pptx", Kind::pptx},
        {"concert.odp", Kind::odp},          {"porto-guide.epub", Kind::epub},
        {"thank-you-letter.rtf", Kind::rtf}, {"recipe.html", Kind::html},
        {"shopping.txt", Kind::plainText},
    };
    for (const auto& f : files) {
        // The reference text is the same sample file extracted alone with its own kind.
        const std::string alone = textOf(extract(kSamples + f.file, f.kind, generousLimits()));
        // Ending the section with "\n\n[" demands that the next heading follows right after the
        // trimmed text, so an attachment whose text is only a prefix of its file's text fails.
        const std::string section = "[Attachment: " + std::string(f.file) + "]\n" +
                                    std::string(Unicode::trimWhiteSpace(alone)) + "\n\n[";
        EXPECT_NE(text.find(section), std::string::npos) << f.file << "\n" << text;
    }
    // The picture contributes its heading and nothing else; the .docx comes last, so the text ends
    // with its contents.
    EXPECT_TRUE(
        text.ends_with("[Attachment: receipt.jpg]\n\n[Attachment: résumé.docx]\nRésumé of the "
                       "trip\nDay one: Porto"))
        << text;
}

TEST_F(MailMessages, ForwardedAndAttachedMessagesReadAsMessages) {
    // The forwarded message's own header block; it has no Cc, so it is spelled out here instead of
    // built with headers().
    const std::string inner =
        "From: Eve <eve@example.org>\nTo: Bob Lee <bob@example.org>, "
        "carol@example.org\nSubject: Original question\nDate: " +
        std::string(kDate) + "\n\nIs the boat leaving at ten?";
    // The same inner message appears twice: once as an embedded message headed by its subject, and
    // once as an attached .eml file headed by its file name.
    EXPECT_EQ(textOf(read("forwarded.eml")),
              headers("Fwd: Original question") +
                  "\n\nSee below.\n\n[Attachment: Original question]\n" + inner +
                  "\n\n[Attachment: question.eml]\n" + inner);
}

// The message's limits reach into its attachments: the byte limit of each
// attachment's kind, PDF pages and package parts cost the attachment its text
// (marked), not the message; characters and time are the message's.
TEST_F(MailMessages, OneBudgetForTheMessageAndItsAttachments) {
    const Limits generous = generousLimits();
    const std::string whole = textOf(read("attachments.eml"));

    Limits characters = generous;
    characters.textCharacters = 200;
    // With 200 characters the text equals the untruncated text cut after its 200th character, and
    // the outcome is marked truncated.
    Outcome cut = read("attachments.eml", characters);
    std::string expected = whole;
    expected.resize(*Unicode::cutAfterCharacters(whole, 200));
    EXPECT_EQ(textOf(cut), expected);
    EXPECT_TRUE(cut.truncated);

    Limits pdfBytes = generous;
    // A 100-byte PDF limit replaces only the PDF's text with the marker; the plain-text attachment
    // after it is still read.
    pdfBytes.pdfBytes = 100;
    std::string text = textOf(read("attachments.eml", pdfBytes));
    EXPECT_NE(text.find("[Attachment: meeting-notes.pdf]\n… (attachment too large to read)\n\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("[Attachment: shopping.txt]\nMilk"), std::string::npos) << text;

    Limits pages = generous;
    // With one PDF page allowed, the marker counts the remaining pages, and the next attachment's
    // heading follows directly.
    pages.pdfPages = 1;
    text = textOf(read("attachments.eml", pages));
    EXPECT_NE(text.find("… (1 more pages truncated)\n\n[Attachment: book-club.odt]"),
              std::string::npos)
        << text;

    // Every package attachment loses its text; the rest stays.
    Limits parts = generous;
    // A 10-byte entry limit hits every ZIP-based attachment, including the .docx, without failing
    // the message.
    parts.archiveEntryBytes = 10;
    Outcome outcome = read("attachments.eml", parts);
    EXPECT_FALSE(outcome.failure);
    text = textOf(outcome);
    for (const char* package : {"book-club.odt", "budget.xlsx", "garden-plan.pptx", "concert.odp",
                                "porto-guide.epub", "résumé.docx"})
        EXPECT_NE(text.find("[Attachment: " + std::string(package) +
                            "]\n… (attachment too large to read)"),
                  std::string::npos)
            << package << "\n"
            << text;
    // RTF is not a package, so it keeps its text under the same limits.
    EXPECT_NE(text.find("[Attachment: thank-you-letter.rtf]\nDear"), std::string::npos) << text;

    Limits office = generous;
    // Unlike the per-kind limits above, this one fails the whole read with Failure::limit and no
    // text at all.
    office.officeBytes = 1000;
    outcome = read("attachments.eml", office);
    EXPECT_EQ(outcome.failure, Failure::limit);
    EXPECT_FALSE(outcome.text);

    // A checkpoint that throws DeadlineExceeded turns into Failure::timedOut rather than escaping
    // the extraction.
    EXPECT_EQ(read("attachments.eml", generous, [] { throw DeadlineExceeded{}; }).failure,
              Failure::timedOut);
}

// The media type decides when it names a kind (a PDF named scan.txt is a PDF); for
// application/octet-stream the file name's extension decides, in any letter case; pictures and
// extensionless names have no kind.
TEST(MailReader, AttachmentKindByMediaTypeThenName) {
    const struct {
        const char* mediaType;
        const char* fileName;
        std::optional<Kind> kind;
    } cases[] = {
        {"application/pdf", "scan.txt", Kind::pdf},
        {"application/octet-stream", "Report.DOCX", Kind::docx},
        {"application/octet-stream", "old.eml", Kind::eml},
        {"application/vnd.ms-excel", "", Kind::xls},
        {"message/rfc822", "", Kind::eml},
        {"text/csv", "", Kind::plainText},
        {"message/delivery-status", "", Kind::plainText},
        {"image/png", "chart.png", std::nullopt},
        {"application/octet-stream", "archive", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(attachmentKind(c.mediaType, c.fileName), c.kind)
            << c.mediaType << " " << c.fileName;
}

// Messages made to exhaust the parser: each answers, bounded, with what it can.
TEST(MailReader, HostileStructureIsBounded) {
    TempDir dir;
    // Built from the inside out: level 0 is the innermost plain message, and each pass wraps the
    // previous text as the m.eml attachment of a multipart/mixed message with its own boundary
    // "b<level>", so level 10 ends up outermost.
    std::string nestedAttachments = "Subject: level 0\n\nbottom\n";
    for (int level = 1; level <= 10; ++level) {
        const std::string boundary = "b" + std::to_string(level);
        nestedAttachments = "Subject: level " + std::to_string(level) +
                            "\nContent-Type: multipart/mixed; boundary=" + boundary + "\n\n--" +
                            boundary +
                            "\nContent-Type: application/octet-stream\nContent-Disposition: "
                            "attachment; filename=m.eml\n\n" +
                            nestedAttachments + "\n--" + boundary + "--\n";
    }
    // Each of the 100 levels opens a new multipart part inside the previous one and none is
    // closed; the plain text sits below all of them.
    std::string deepParts = "Subject: deep\n";
    for (int level = 0; level < 100; ++level)
        deepParts += "Content-Type: multipart/mixed; boundary=d" + std::to_string(level) +
                     "\n\n--d" + std::to_string(level) + "\n";
    deepParts += "Content-Type: text/plain\n\ndeep text\n";
    const struct {
        const char* what;
        std::string message;
        std::vector<std::string> shown;  // in the text, in this order
        // An empty notShown skips the absence check.
        std::string notShown;
    } cases[] = {
        {"groups nested without end",
         "From: a@example.org\nTo: " + repeated("g:", 200'000) + "\nSubject: groups\n\nbody\n",
         {"From: a@example.org\n", "Subject: groups\n\nbody"},
         ""},
        {"empty parts without end",
         "Subject: many\nContent-Type: multipart/mixed; boundary=b\n\n" +
             repeated("--b\n\n", 20'000),
         {"Subject: many\n\n… (more parts truncated)"},
         ""},
        {"parts nested past the depth kept",
         deepParts,
         {"Subject: deep\n\n… (more parts truncated)"},
         "deep text"},
        {"headers without end",
         "Subject: headers\n" + repeated("X-A: b\n", 60'000) + "\nbody\n",
         {"Subject: headers\n\n… (more parts truncated)"},
         "body"},
        {"messages attached in messages",
         nestedAttachments,
         {"Subject: level 10", "Subject: level 3", "… (attached message nested too deep)"},
         "level 1\n"},
    };
    for (const auto& c : cases) {
        // Every case overwrites the same file, so each read sees only its own message.
        Outcome outcome = extract(dir.write("hostile.eml", c.message), Kind::eml, generousLimits());
        // Fatal, because a failed read has no text for the order checks below.
        ASSERT_FALSE(outcome.failure) << c.what;
        const std::string text = textOf(outcome);
        size_t at = 0;
        for (const auto& shown : c.shown) {
            // Each search starts where the previous piece was found, so the pieces must appear in
            // the listed order; once one is missing, the later searches start at npos and fail
            // too.
            at = text.find(shown, at);
            EXPECT_NE(at, std::string::npos) << c.what << ": " << shown << "\n"
                                             << text.substr(0, 2000);
        }
        // Checks that text past the bound (the deepest part, the body after endless headers, the
        // innermost attached levels) is really dropped.
        if (!c.notShown.empty()) {
            EXPECT_EQ(text.find(c.notShown), std::string::npos) << c.what;
        }
    }
}

TEST(MailReader, WhatIsNoMessageFails) {
    TempDir dir;
    // No headers, no bytes at all, and a PNG signature; the explicit length 10 keeps the two NUL
    // bytes that a plain string literal would cut off.
    for (std::string bytes : {std::string("hello world, no headers here\n"), std::string(),
                              std::string("\x89PNG\r\n\x1a\n\0\0", 10)}) {
        EXPECT_EQ(extract(dir.write("no.eml", bytes), Kind::eml, generousLimits()).failure,
                  Failure::failed)
            << bytes;
    }
}

}  // namespace
