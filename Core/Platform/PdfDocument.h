#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Core/Platform/RasterImage.h"

// A PDF opened for one call, over Poppler. Pages are 0-based.
class PdfDocument {
  public:
    struct Size {
        double width = 0;
        double height = 0;
    };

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
    // end; nothing when the page is missing.
    virtual std::optional<std::string> text(int index) const = 0;
};
