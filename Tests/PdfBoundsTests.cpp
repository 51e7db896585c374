// PDF text and drawing bounded in work and time: a page of forms that fan out
// stops at the work bound of one page, and the request's seconds stop a page
// from inside.

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "Core/Platform/PdfDocument.h"
#include "Core/Services/LocalOCRWorkerProtocol.h"
#include "Core/Services/LocalTextExtractionCoreReaders.h"
#include "Tests/Support/ExtractionFixtures.h"
#include "Tests/Support/TestSupport.h"

namespace {

using ExtractionFixtures::pdfOf;
using LocalTextExtractionCore::DeadlineExceeded;
using LocalTextExtractionCore::Failure;
using LocalTextExtractionCore::Kind;
using LocalTextExtractionCore::Outcome;
using TestSupport::TempDir;
namespace Wire = LocalOCRWorkerWire;

// One page that draws form 1; form k draws form k+1 `fanOut` times; the last form
// writes "Hello world" with a font of its own resources. fanOut^(levels-1) text
// draws, each with a font Poppler loads anew, from well under 2 kB.
std::string fanOutPdf(int levels, int fanOut) {
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /X 6 "
        "0 R >> >> /Contents 5 0 R >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    };
    auto stream = [](const std::string& dict, const std::string& content) {
        return "<< " + dict + " /Length " + std::to_string(content.size()) + " >>\nstream\n" +
               content + "\nendstream";
    };
    objects.push_back(stream("", "/X Do"));
    for (int level = 0; level < levels; ++level) {
        const std::string form = "/Type /XObject /Subtype /Form /BBox [0 0 612 792] ";
        if (level + 1 < levels) {
            std::string content;
            for (int i = 0; i < fanOut; ++i) content += "/X Do ";
            objects.push_back(stream(
                form + "/Resources << /XObject << /X " + std::to_string(7 + level) + " 0 R >> >>",
                content));
        } else {
            objects.push_back(stream(form + "/Resources << /Font << /F 4 0 R >> >>",
                                     "BT /F 12 Tf 72 700 Td (Hello world) Tj ET"));
        }
    }
    return pdfOf(objects);
}

// A grid of kGridColumns x kGridRows cells on a US Letter page, and a page that
// draws one black box per cell, in order, as `boxes` form instances.
constexpr int kGridColumns = 128;
constexpr int kGridRows = 80;
constexpr double kCellWidth = 612.0 / kGridColumns;
constexpr double kCellHeight = 792.0 / kGridRows;

std::string boxesPdf(long boxes) {
    std::string content;
    char step[96];
    for (long k = 0; k < boxes; ++k) {
        std::snprintf(step, sizeof step, "q 1 0 0 1 %.3f %.3f cm /B Do Q\n",
                      static_cast<double>(k % kGridColumns) * kCellWidth,
                      792.0 - static_cast<double>(k / kGridColumns + 1) * kCellHeight);
        content += step;
    }
    auto stream = [](const std::string& dict, const std::string& body) {
        return "<< " + dict + " /Length " + std::to_string(body.size()) + " >>\nstream\n" + body +
               "\nendstream";
    };
    return pdfOf({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /B 5 "
        "0 R >> >> /Contents 4 0 R >>",
        stream("", content),
        stream("/Type /XObject /Subtype /Form /BBox [0 0 4 8]", "0 0 4 8 re f"),
    });
}

// The drawing of a page for recognition has the bound its text has: the form
// past kMostFormsPerPage is not drawn, and neither is any after it, while every
// form before it is.
TEST(PdfBounds, ADrawingStopsAtTheFormPastTheWorkBound) {
    constexpr long kBound = PdfDocument::kMostFormsPerPage;
    static_assert(kBound + 2 <= kGridColumns * kGridRows, "the grid holds every box");
    TempDir dir;
    auto document = PdfDocument::open(dir.write("boxes.pdf", boxesPdf(kBound + 2)));
    ASSERT_TRUE(document);
    constexpr int kWidth = 1280, kHeight = 1656;  // about two pixels per point
    auto image = document->render(0, kWidth, kHeight);
    ASSERT_TRUE(image);
    auto centreOf = [&](long box) {
        const double x = static_cast<double>(box % kGridColumns) * kCellWidth + 2;
        const double top = static_cast<double>(box / kGridColumns + 1) * kCellHeight - 4;
        const int px = static_cast<int>(x * kWidth / 612.0);
        const int py = static_cast<int>(top * kHeight / 792.0);
        return image->pixels[static_cast<size_t>(py) * kWidth + px];
    };
    for (long box : {0L, kBound / 2, kBound - 1}) EXPECT_LT(centreOf(box), 64) << box;
    for (long box : {kBound, kBound + 1}) EXPECT_GT(centreOf(box), 192) << box;
    EXPECT_FALSE(document->drewWholePage());

    document = PdfDocument::open(dir.write("fewer.pdf", boxesPdf(kBound)));
    ASSERT_TRUE(document);
    ASSERT_TRUE(document->render(0, kWidth, kHeight));
    EXPECT_TRUE(document->drewWholePage());
}

// A US Letter page with `content` and images as XObjects /I0, /I1, ... of the
// given sizes (one bit a pixel, black), drawn at two pixels a point.
std::string drawnPage(const std::string& content,
                      const std::vector<std::pair<long, long>>& images = {}) {
    auto stream = [](const std::string& dict, const std::string& body) {
        return "<< " + dict + " /Length " + std::to_string(body.size()) + " >>\nstream\n" + body +
               "\nendstream";
    };
    std::string names;
    for (size_t i = 0; i < images.size(); ++i)
        names += "/I" + std::to_string(i) + " " + std::to_string(5 + i) + " 0 R ";
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << " + names +
            ">> >> /Contents 4 0 R >>",
        stream("", content),
    };
    for (const auto& [width, height] : images)
        objects.push_back(stream("/Type /XObject /Subtype /Image /Width " + std::to_string(width) +
                                     " /Height " + std::to_string(height) +
                                     " /ColorSpace /DeviceGray /BitsPerComponent 1",
                                 std::string(1, '\0')));
    return pdfOf(objects);
}

constexpr int kPageWidth = 1224, kPageHeight = 1584;  // two pixels a point

uint8_t pixelAt(const RasterImage& image, double x, double y) {
    return image
        .pixels[static_cast<size_t>((792 - y) * 2) * kPageWidth + static_cast<size_t>(x * 2)];
}

// Each path and image is drawn whole within one step, so the page's budget for
// them decides before it is drawn: the one that fits exactly is drawn, the one
// past it is left out and the page goes on.
TEST(PdfBounds, PathsAndImagesShareTheBudgetOfOnePage) {
    const long rows = PdfDocument::kMostPathRowsPerPage;
    const long pixels = PdfDocument::kMostImagePixelsPerPage;
    // A vertical segment down the whole page crosses every row and one more.
    const long fullSegments = rows / (kPageHeight + 1);
    // The square at (300, 500): two sides of 101 rows and two of one.
    const std::string square = " 300 500 50 50 re f";
    for (long past : {0L, 1L}) {
        SCOPED_TRACE(past);
        TempDir dir;
        // A zigzag at x = 10 crossing exactly the page's rows, or one more; a path
        // past them is left out and the square is drawn.
        const long rest = rows - fullSegments * (kPageHeight + 1) + past;
        std::string zigzag = "10 792 m";
        for (long k = 1; k <= fullSegments; ++k) zigzag += k % 2 ? " 10 0 l" : " 10 792 l";
        const double from = fullSegments % 2 ? 0 : 792;
        zigzag +=
            " 10 " + std::to_string(from + (fullSegments % 2 ? 1 : -1) * (rest - 1) / 2.0) + " l f";
        auto document = PdfDocument::open(dir.write("paths.pdf", drawnPage(zigzag + square)));
        ASSERT_TRUE(document);
        auto image = document->render(0, kPageWidth, kPageHeight);
        ASSERT_TRUE(image);
        EXPECT_EQ(past == 1, pixelAt(*image, 325, 525) < 64);
        EXPECT_FALSE(document->drewWholePage()) << "the zigzag or the square left out";

        // An image of exactly the page's pixels leaves none for a 1 x 1 image.
        document = PdfDocument::open(dir.write(
            "images.pdf", drawnPage("q 100 0 0 100 0 0 cm /I0 Do Q q 50 0 0 50 300 500 cm /I1 Do Q",
                                    {{20'000, pixels / 20'000 + past}, {1, 1}})));
        static_assert(PdfDocument::kMostImagePixelsPerPage % 20'000 == 0);
        ASSERT_TRUE(document);
        image = document->render(0, kPageWidth, kPageHeight);
        ASSERT_TRUE(image);
        EXPECT_EQ(past == 1, pixelAt(*image, 325, 525) < 64);
        EXPECT_FALSE(document->drewWholePage()) << "one of the images left out";
    }
}

// A dashed stroke is drawn dashed while the page's dashes last; a stroke past
// them is drawn solid.
TEST(PdfBounds, StrokesPastThePagesDashesAreDrawnSolid) {
    // Dashes of one point, a point apart: a line of kMostDashesPerPage points
    // makes exactly the page's dashes.
    const std::string content = "[1 1] 0 d 1 w 0 400 m " +
                                std::to_string(PdfDocument::kMostDashesPerPage) +
                                " 400 l S 0 300 m 612 300 l S";
    TempDir dir;
    auto document = PdfDocument::open(dir.write("dashes.pdf", drawnPage(content)));
    ASSERT_TRUE(document);
    auto image = document->render(0, kPageWidth, kPageHeight);
    ASSERT_TRUE(image);
    auto darkAlong = [&](double y) {
        int dark = 0;
        for (double x = 100; x < 200; x += 0.5) dark += pixelAt(*image, x, y) < 128;
        return dark;
    };
    EXPECT_GT(darkAlong(400), 50);
    EXPECT_LT(darkAlong(400), 150) << "the first line is dashed";
    EXPECT_EQ(darkAlong(300), 200) << "the second line is solid";
    EXPECT_TRUE(document->drewWholePage()) << "drawn solid, nothing is lost";
}

// A page stuck inside one drawing step (a pattern tiled a hundredth of a point
// apart over the page) is given up: it reads as not drawn, and the next page is
// drawn as usual.
TEST(PdfBounds, APageStuckInOneStepIsGivenUp) {
    const std::string tile = "0 0 0.5 0.5 re f";
    const std::string stuck = pdfOf({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 6 0 R] /Count 2 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Pattern << /P 5 0 "
        "R >> >> /Contents 4 0 R >>",
        "<< /Length 36 >>\nstream\n/Pattern cs /P scn 0 0 612 792 re f\nendstream",
        "<< /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 1 1] /XStep 0.01 /YStep 0.01 "
        "/Resources << >> /Length " +
            std::to_string(tile.size()) + " >>\nstream\n" + tile + "\nendstream",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 7 0 R >>",
        "<< /Length 19 >>\nstream\n0 0 612 792 re f\nendstream",
    });
    TempDir dir;
    auto document = PdfDocument::open(dir.write("stuck.pdf", stuck));
    ASSERT_TRUE(document);
    EXPECT_EQ(std::nullopt, document->render(0, kPageWidth, kPageHeight));
    auto next = document->render(1, kPageWidth, kPageHeight);
    ASSERT_TRUE(next);
    // Drawn in one colour, every pixel of it.
    ASSERT_EQ(size_t{kPageWidth} * kPageHeight, next->pixels.size());
    EXPECT_LT(pixelAt(*next, 300, 400), 64);
    EXPECT_EQ(std::count(next->pixels.begin(), next->pixels.end(), next->pixels.front()),
              std::ssize(next->pixels));
}

// This process and the children it forks from now on, on one processor of
// those it may use; as before once it ends.
class OnOneProcessor {
  public:
    OnOneProcessor() {
        ::sched_getaffinity(0, sizeof before_, &before_);
        while (cpu < CPU_SETSIZE && !CPU_ISSET(cpu, &before_)) ++cpu;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        ::sched_setaffinity(0, sizeof one, &one);
    }
    ~OnOneProcessor() { ::sched_setaffinity(0, sizeof before_, &before_); }
    OnOneProcessor(const OnOneProcessor&) = delete;
    OnOneProcessor& operator=(const OnOneProcessor&) = delete;
    int cpu = 0;

  private:
    cpu_set_t before_{};
};

// `count` processes spinning on processor `cpu` until they are ended with this.
class BusyLoops {
  public:
    BusyLoops(int cpu, int count) {
        for (int i = 0; i < count; ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                cpu_set_t one;
                CPU_ZERO(&one);
                CPU_SET(cpu, &one);
                ::sched_setaffinity(0, sizeof one, &one);
                // A loop with a side effect: one without may be taken to end.
                for (volatile unsigned spins = 0;;) {
                    spins = spins + 1;
                }
            }
            if (pid > 0) pids_.push_back(pid);
        }
    }
    ~BusyLoops() {
        for (pid_t pid : pids_) ::kill(pid, SIGKILL);
        for (pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
    }
    BusyLoops(const BusyLoops&) = delete;
    BusyLoops& operator=(const BusyLoops&) = delete;

  private:
    std::vector<pid_t> pids_;
};

// A page reads the same on a busy machine as on an idle one: its drawing is
// bounded by the drawing's own processor time, not by the wall's. Given three
// times what it took, beside five processes on its processor (about six times
// its time on the wall), the page is drawn whole again, its text (drawn after
// the fills) included.
TEST(PdfBounds, APageDrawsTheSameBesideBusyProcesses) {
    OnOneProcessor pinned;  // the drawing child, forked below, runs there too
    TempDir dir;
    auto document = PdfDocument::open(
        dir.write("fills.pdf", ExtractionFixtures::groupFillsPdf(1, 1, 20, "Harbour station")));
    ASSERT_TRUE(document);
    const auto idle = document->render(0, kPageWidth, kPageHeight);
    const auto took = document->drawingTime();
    ASSERT_TRUE(idle);
    int dark = 0;
    for (double x = 72; x < 250; x += 0.5)
        for (double y = 400; y < 420; y += 0.5) dark += pixelAt(*idle, x, y) < 128;
    EXPECT_GT(dark, 100) << "the text is drawn";
    EXPECT_TRUE(document->drewWholePage());

    BusyLoops loops(pinned.cpu, 5);
    const auto busy = document->render(0, kPageWidth, kPageHeight, 3 * took);
    ASSERT_TRUE(busy);
    EXPECT_TRUE(idle->pixels == busy->pixels);
    EXPECT_TRUE(document->drewWholePage());

    // Stopped by its time, the page is as far as it was drawn, and says so.
    ASSERT_TRUE(document->render(0, kPageWidth, kPageHeight, std::chrono::nanoseconds{1}));
    EXPECT_FALSE(document->drewWholePage());
}

// The page's drawing passes the bound of one page long before the 10^5 text
// draws are done: the text drawn so far, marked as a document not read whole.
TEST(PdfBounds, AFanOutOfFormsStopsAtTheWorkBoundOfOnePage) {
    TempDir dir;
    const std::string path = dir.write("fan.pdf", fanOutPdf(6, 10));
    auto limits = TestSupport::generousLimits();
    limits.seconds = 0;  // no deadline: the bound alone stops it
    Outcome outcome = LocalTextExtractionCore::extract(path, Kind::pdf, limits);
    EXPECT_EQ(outcome.text, "Hello world");
    EXPECT_EQ(outcome.failure, Failure::limit);
    EXPECT_EQ(outcome.measured, 1);

    // A fan-out inside the bound reads as before: whole, unmarked.
    const std::string small = dir.write("small.pdf", fanOutPdf(3, 10));
    outcome = LocalTextExtractionCore::extract(small, Kind::pdf, limits);
    EXPECT_EQ(outcome, (Outcome{"Hello world", std::nullopt, std::nullopt, std::nullopt}));
}

// One page of `count` characters in lines of a thousand: "a" to "z" over and
// over. The page is large so that the characters can be: the text layout keeps
// only so many tiny ones.
std::string pageOfCharacters(long count) {
    std::string content = "BT /F 6 Tf 7 TL 5 7190 Td\n";
    std::string line;
    for (long i = 0; i < count; ++i) {
        line += static_cast<char>('a' + i % 26);
        if (line.size() == 1000 || i + 1 == count) {
            content += "(" + line + ") '\n";
            line.clear();
        }
    }
    content += "ET";
    return pdfOf({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 4000 7200] /Resources << /Font << /F 4 0 R "
        ">> >> /Contents 5 0 R >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
    });
}

// A page of exactly the most characters one page may draw is read whole; one
// character more stops the page there, marked, with the characters before it.
TEST(PdfBounds, ThePageCharacterBoundEitherSide) {
    const long most = PdfDocument::kMostCharactersPerPage;
    TempDir dir;
    auto limits = TestSupport::generousLimits();
    limits.seconds = 0;
    for (long count : {most, most + 1}) {
        Outcome outcome = LocalTextExtractionCore::extract(
            dir.write("page.pdf", pageOfCharacters(count)), Kind::pdf, limits);
        ASSERT_TRUE(outcome.text) << count;
        const auto drawn =
            static_cast<long>(std::count_if(outcome.text->begin(), outcome.text->end(),
                                            [](char c) { return c >= 'a' && c <= 'z'; }));
        EXPECT_EQ(drawn, std::min(count, most)) << count;
        EXPECT_EQ(outcome.failure, count > most ? std::optional(Failure::limit) : std::nullopt)
            << count;
    }
}

// The checkpoint is called inside the page, not only between pages: on a
// one-page document a deadline that passes during the page stops it.
TEST(PdfBounds, TheCheckpointStopsAPageFromInside) {
    TempDir dir;
    const std::string path = dir.write("fan.pdf", fanOutPdf(4, 10));
    int calls = 0;
    Outcome outcome =
        LocalTextExtractionCore::extract(path, Kind::pdf, TestSupport::generousLimits(), [&] {
            if (++calls == 2) throw DeadlineExceeded{};
        });
    EXPECT_EQ(outcome, (Outcome{std::nullopt, Failure::timedOut, std::nullopt, std::nullopt}));
    EXPECT_EQ(calls, 2) << "the page went on after its checkpoint threw";
}

// The request's seconds are the deadline when positive and finite; anything
// else is none. Through the worker, as the parent asks.
TEST(PdfBounds, TheRequestsSecondsAreItsDeadline) {
    TempDir dir;
    const std::string path = dir.write("fan.pdf", fanOutPdf(4, 10));
    struct Case {
        double seconds;
        bool timesOut;
    };
    const Case cases[] = {
        {1e-9, true}, {600, false}, {0, false}, {-1, false}, {1e300, false},
    };
    TestSupport::Worker worker;
    for (const auto& c : cases) {
        auto limits = TestSupport::generousLimits();
        limits.seconds = c.seconds;
        auto response = Wire::decodeResponse(
            worker.request(TestSupport::extractRequest(path, Kind::pdf, limits)));
        ASSERT_TRUE(response.extraction) << c.seconds;
        if (c.timesOut)
            EXPECT_EQ(*response.extraction,
                      (Outcome{std::nullopt, Failure::timedOut, std::nullopt, std::nullopt}))
                << c.seconds;
        else
            EXPECT_EQ(response.extraction->text, "Hello world") << c.seconds;
    }
    EXPECT_EQ(worker.finish(), 0);
    EXPECT_EQ(worker.errors(), "");
}

}  // namespace
