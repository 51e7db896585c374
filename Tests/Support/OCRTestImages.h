#pragma once

#include <string>
#include <vector>

#include "Core/Platform/RasterImage.h"

// Images and PDFs drawn for the recognition tests and benchmarks.
namespace OCRTestImages {

struct Page {
    std::vector<std::string> lines;
    int width = 1224;
    int height = 1584;
    double fontSize = 40;      // pixels
    bool transparent = false;  // black text on a transparent background
    double tilt = 0;           // degrees clockwise the text is turned about the centre
};

// The page drawn with Cairo (Liberation Sans), as 8-bit RGBA rows.
struct Pixels {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgba;
};
Pixels draw(const Page& page);

// The page as the recognizer is handed it: 8-bit gray rows.
RasterImage raster(const Page& page);

// The image turned by a quarter, half or three-quarter turn clockwise.
RasterImage turnedClockwise(const RasterImage& image, int degrees);

// The page photographed from above its lower edge: an RGB picture 1.3 times its
// size, the page keystoned by `keystone` degrees (its sides converge upwards) on
// a brown desk, its lines fanned out, under warm light that fades across the
// picture.
RasterImage photographed(const RasterImage& page, double keystone);

// Saves the page through libvips; the format follows the file's suffix (.png,
// .jpg, .tif, .webp). With `sideways` the pixels are stored turned a quarter
// counter-clockwise, tagged with the orientation that turns them upright.
void writeImage(const std::string& path, const Page& page, bool sideways = false);

// A TIFF of the pages, one page each (as scanners write a document), through
// libvips. The pages share the first one's size.
void writeTiffPages(const std::string& path, const std::vector<Page>& pages);

// A PDF whose pages are the drawn pages as pictures, without any text layer.
void writeImagePdf(const std::string& path, const std::vector<Page>& pages,
                   double pointsPerPixel = 0.5);

// Files whose header claims width × height pixels but that hold only a few
// pixels of data: decoders that size their buffers by the header show the cost.
// The PNG is 8-bit gray unless told (colour type 2 RGB, 6 RGBA; bit depth 8, 16).
void writeClaimingPng(const std::string& path, unsigned width, unsigned height, int colourType = 0,
                      int bitDepth = 8, bool interlaced = false);
// A GIF whose logical screen and first frame may differ in size.
void writeClaimingGif(const std::string& path, unsigned screenWidth, unsigned screenHeight,
                      unsigned frameWidth, unsigned frameHeight);
// A progressive JPEG (its decoder keeps the coefficients of the whole image).
void writeClaimingJpeg(const std::string& path, unsigned width, unsigned height);
void writeClaimingWebp(const std::string& path, unsigned width, unsigned height);
// An RGB TIFF in one strip.
void writeClaimingTiff(const std::string& path, unsigned width, unsigned height);

// A complete white 8-bit gray PNG, written a row at a time.
void writeBlankPng(const std::string& path, unsigned width, unsigned height);

// A copy of the PDF at `path` that asks for a password nobody knows.
void encryptPdf(const std::string& path);

// Words of `text`, letters and digits only, lower-cased.
std::vector<std::string> words(const std::string& text);

// Share of `expected` words found among the words of `text` (0 to 1).
double wordRecall(const std::string& text, const std::string& expected);

// Sample sentences for pages of running text.
std::vector<std::string> sampleLines(int count, int seed);

}  // namespace OCRTestImages
