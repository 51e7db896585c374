#pragma once

// Any thread; one document is used by one thread at a time.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Core/Platform/Process.h"
#include "Core/Platform/RasterImage.h"

// A PDF opened for one call, over Poppler. Pages are 0-based.
class PdfDocument {
  public:
    struct Size {
        double width = 0;
        double height = 0;
    };

    // The text of one page. `complete` is false when the page's drawing passed
    // the work bound of one page (a few small forms can fan out into millions
    // of drawings) and the text holds what was drawn before it.
    struct PageText {
        std::string text;
        bool complete = true;
    };

    // Builds Poppler's process-wide state once, for the life of the process, with
    // its messages silenced from the first. Opening a document calls it.
    static void prepareLibrary();

    // Nothing when the file is no regular file, does not open as a PDF, or needs
    // a password.
    static std::unique_ptr<PdfDocument> open(const std::string& path);

    virtual ~PdfDocument() = default;

    virtual int pageCount() const = 0;

    // The media box of page `index` in points, as the page is shown: width and
    // height swap on a page turned a quarter. Nothing when the page is missing.
    virtual std::optional<Size> mediaBox(int index) const = 0;

    // The work one page may cost, for its text and for its drawing. A page whose
    // content draws forms that draw forms fans out without end, and every form
    // instance brings fonts of its own that are searched one by one: ten
    // thousand such instances take seconds, a hundred thousand minutes and
    // gigabytes. Ordinary pages stay far below these bounds (dozens of forms and
    // fonts, a few thousand characters). A page stops at the form, font or
    // character past its bound, keeping what it drew before.
    static constexpr long kMostFormsPerPage = 10000;
    static constexpr size_t kMostFontsPerPage = 2000;
    static constexpr long kMostCharactersPerPage = 1'000'000;
    // Dashes a page's strokes are drawn with; strokes past them are drawn solid.
    // A dotted rule across a page makes a few hundred; 100,000 take Poppler about
    // 0.3 s and 60 MB.
    static constexpr long kMostDashesPerPage = 100'000;
    // The drawing's own work, each path or image drawn whole within one step: the
    // pixel rows its paths' segments cross (Poppler fills a million in about
    // 0.2 s and 25 MB), and its images' pixels (a hundred million in up to 1.5 s).
    // A path or image that would pass the page's budget is left out. A page of
    // text drawn as outlines crosses about 500,000 rows; a page of A3 scanned at
    // 600 dpi is 70 million pixels.
    static constexpr long kMostPathRowsPerPage = 4'000'000;
    static constexpr long kMostImagePixelsPerPage = 250'000'000;

    // The longest one page is drawn for, in the drawing's processor time (so a
    // busy machine draws the same page as an idle one); past it, or past the work
    // bound of one page (the one its text has), the drawing stops and keeps what
    // it drew.
    static constexpr std::chrono::seconds kRenderTimePerPage{5 * Process::kProcessorTimeScale};
    // A page is drawn in a child process. One still drawing this much processor
    // time after it began, inside one step that the deadline above cannot stop
    // (a shading, a pattern tiled a million times), is given up and reads as not
    // drawn; its drawing may map this much memory beyond what the caller maps.
    static constexpr std::chrono::seconds kRenderTimeMost{7 * Process::kProcessorTimeScale};
    static constexpr int64_t kRenderAddressSpace = int64_t{512} << 20;

    // Page `index` drawn upright (its rotation applied) with its media box scaled
    // to width × height pixels, gray; what lies outside the crop box stays white.
    // A page past its work bound, kRenderTimePerPage or `most` of processor time
    // is as far as it was drawn (and given up as above, `most` standing for
    // kRenderTimePerPage when less). Nothing when the page is missing or renders
    // to nothing.
    virtual std::optional<RasterImage> render(
        int index, int width, int height,
        std::chrono::nanoseconds most = kRenderTimePerPage) const = 0;

    // Whether the last render that gave an image drew all of the page: false when
    // its work bound, its time or `most` stopped the drawing, or a path or image
    // past the page's budget was left out, so that the image may lack some of
    // what the page shows.
    virtual bool drewWholePage() const { return true; }

    // The processor time spent drawing this document's pages so far, counted
    // while a page is drawn as well as after.
    virtual std::chrono::nanoseconds drawingTime() const = 0;

    // Whether the last render drew nothing because the system would not start
    // its drawing process (no process or descriptor left): no fault of the page,
    // and one a later request may not meet.
    virtual bool drawingRefused() const { return false; }

    // The page's text in reading order, without the page-break artifact at its
    // end; nothing when the page is missing. `checkpoint` is called now and then
    // while the page's content is processed; when it throws, the page stops and
    // its exception is thrown from here once Poppler has unwound.
    virtual std::optional<PageText> text(int index,
                                         const std::function<void()>& checkpoint = {}) const = 0;
};
