#pragma once

// Any thread; one document is used by one thread at a time.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Core/Platform/RasterImage.h"

// A PDF opened for one call, over Poppler. Pages are 0-based.
class PdfDocument {
  public:
    // The most characters one page may draw; a page that draws more stops
    // there, incomplete (see PageText).
    static constexpr long kMostCharactersPerPage = 1'000'000;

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

    // Page `index` drawn upright (its rotation applied) with its media box scaled
    // to width × height pixels, gray; what lies outside the crop box stays white.
    // Nothing when the page is missing or renders to nothing.
    virtual std::optional<RasterImage> render(int index, int width, int height) const = 0;

    // The page's text in reading order, without the page-break artifact at its
    // end; nothing when the page is missing. `checkpoint` is called now and then
    // while the page's content is processed; when it throws, the page stops and
    // its exception is thrown from here once Poppler has unwound.
    virtual std::optional<PageText> text(int index,
                                         const std::function<void()>& checkpoint = {}) const = 0;
};
