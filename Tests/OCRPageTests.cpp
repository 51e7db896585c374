// Pages as people scan and photograph them: turned, skewed, keystoned.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>

#include "Core/Platform/OrientationDetector.h"
#include "Core/Platform/PagePreprocessor.h"
#include "Core/Platform/RecognitionModels.h"
#include "Core/Services/LocalOCRCoreInternal.h"
#include "Core/Services/LocalOCRCoreRecognition.h"
#include "Tests/Support/OCRTestImages.h"

namespace {

// A full page of long lines in small print: the kind that small skew and a
// keystone spoil, as lines drift into their neighbours.
OCRTestImages::Page prosePage(double tilt = 0) {
    const std::vector<std::string> halves = OCRTestImages::sampleLines(80, 7);
    OCRTestImages::Page page{{}, 1224, 1584, 20};
    for (size_t i = 0; i + 1 < halves.size(); i += 2)
        page.lines.push_back(halves[i] + " " + halves[i + 1]);
    page.tilt = tilt;
    return page;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
}

std::string recognized(const RasterImage& image) {
    static LocalOCRCore::RecognitionState state = LocalOCRCore::makeRecognitionState();
    return LocalOCRCore::recognize(image, 144, LocalOCRCore::resolveLanguages({"en-US"}), state)
        .text;
}

TEST(OCRPages, OrientationDetectorFindsTheTurnThatMakesThePageUpright) {
    ASSERT_TRUE(std::filesystem::exists(RecognitionModels::folder() + "/osd.traineddata"))
        << "install tesseract-ocr-osd";
    std::unique_ptr<OrientationDetector> made = OrientationDetectors::makeDefault();
    OrientationDetector& detector = *made;
    // Large print, so that the script is told as surely as the orientation.
    const RasterImage upright =
        OCRTestImages::raster({OCRTestImages::sampleLines(14, 7), 1224, 1584, 34});
    for (int turn : {0, 90, 180, 270}) {
        SCOPED_TRACE(turn);
        const auto found = detector.detect(OCRTestImages::turnedClockwise(upright, turn), 144);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->rotation, (360 - turn) % 360);
        EXPECT_GT(found->orientationConfidence, 2);
        EXPECT_EQ(found->script, "Latin");
    }
    // A blank page gives nothing to decide by.
    RasterImage blank{800, 600, 1, std::vector<uint8_t>(800 * 600, 255)};
    EXPECT_FALSE(detector.detect(blank, 144));
}

TEST(OCRPages, TurnedPagesReadUpright) {
    const OCRTestImages::Page page = prosePage();
    const RasterImage upright = OCRTestImages::raster(page);
    for (int turn : {90, 180, 270}) {
        SCOPED_TRACE(turn);
        const RasterImage image = OCRTestImages::turnedClockwise(upright, turn);
        EXPECT_EQ(PagePreprocessor::turned(image, 360 - turn).pixels, upright.pixels);
        EXPECT_GE(OCRTestImages::wordRecall(recognized(image), joined(page.lines)), 0.97);
    }
}

TEST(OCRPages, LinesRunningDownAreToldFromLinesRunningAcross) {
    struct Case {
        double tilt;
        int turn;
        bool down;
    };
    for (const Case& c : std::vector<Case>{
             {0, 0, false},
             {-3, 0, false},
             {12, 0, false},  // across, level or leaning
             {0, 90, true},
             {0, 270, true},
             {2, 90, true},
             {-3, 270, true},  // down
         }) {
        SCOPED_TRACE(::testing::Message() << c.tilt << " " << c.turn);
        const RasterImage image =
            OCRTestImages::turnedClockwise(OCRTestImages::raster(prosePage(c.tilt)), c.turn);
        EXPECT_EQ(c.down, PagePreprocessor::linesRunDown(image));
    }
    EXPECT_FALSE(
        PagePreprocessor::linesRunDown({800, 600, 1, std::vector<uint8_t>(800 * 600, 255)}));
}

TEST(OCRPages, PagesLyingOnTheirSideAreReadWholeWhereTheEngineOrTheDetectorIsMisled) {
    struct Case {
        const char* name;
        OCRTestImages::Page page;
        int turn;
    };
    for (const Case& c : std::vector<Case>{
             // A quarter turn and 2 degrees more: the engine turns a fifth of the
             // lines itself and reads them surely, and the rest not at all.
             {"read surely in part", prosePage(2), 90},
             // A few short lines: the detector finds nothing, and the page as it
             // lies reads as nothing.
             {"detector silent", {OCRTestImages::sampleLines(6, 3), 400, 520, 16}, 270},
         }) {
        SCOPED_TRACE(c.name);
        const RasterImage image =
            OCRTestImages::turnedClockwise(OCRTestImages::raster(c.page), c.turn);
        EXPECT_GE(OCRTestImages::wordRecall(recognized(image), joined(c.page.lines)), 0.97);
    }
}

TEST(OCRPages, SkewedPageIsLevelledAndLevelPageLeftAlone) {
    // Clockwise skew is the harmful direction: without levelling most lines are lost.
    const OCRTestImages::Page skewed = prosePage(2.5);
    const RasterImage image = OCRTestImages::raster(skewed);
    EXPECT_TRUE(PagePreprocessor::deskewed(image));
    EXPECT_GE(OCRTestImages::wordRecall(recognized(image), joined(skewed.lines)), 0.97);

    EXPECT_FALSE(PagePreprocessor::deskewed(OCRTestImages::raster(prosePage())));
}

TEST(OCRPages, SteepSkewIsLevelledEitherWay) {
    // A short block, set well inside the picture so that no word leaves it when
    // turned, at a lean the narrow search misses.
    OCRTestImages::Page block{{"", "", "", ""}, 1200, 900, 26};
    for (const std::string& line : OCRTestImages::sampleLines(6, 3)) block.lines.push_back(line);
    for (double tilt : {12.0, -12.0}) {
        SCOPED_TRACE(tilt);
        block.tilt = tilt;
        const RasterImage image = OCRTestImages::raster(block);
        EXPECT_TRUE(PagePreprocessor::deskewed(image));
        EXPECT_GE(OCRTestImages::wordRecall(recognized(image), joined(block.lines)), 0.95);
    }
}

TEST(OCRPages, LevellingAPhotoKeepsItsDeskRoundTheSheet) {
    // Print turned 30 degrees on a sheet lying on a dark desk that fills the
    // picture's edges: what the turn brings in is desk, not white, so that the
    // sheet's outline still shows.
    OCRTestImages::Page block{{"", "", "", "", ""}, 640, 640, 24};
    for (const std::string& line : OCRTestImages::sampleLines(4, 33)) block.lines.push_back(line);
    block.tilt = 30;
    RasterImage photo = OCRTestImages::raster(block);
    for (int y = 0; y < photo.height; ++y)
        for (int x = 0; x < photo.width; ++x)
            if (std::hypot(x - 320, y - 320) > 300) photo.pixels[size_t(y) * photo.width + x] = 150;
    const std::optional<RasterImage> level = PagePreprocessor::deskewed(photo);
    ASSERT_TRUE(level);
    EXPECT_GT(level->width, photo.width);  // no corner cut
    for (size_t corner : {size_t(0), level->pixels.size() - 1})
        EXPECT_NEAR(level->pixels[corner], 150, 2);
}

// A picture of dark discs of several sizes, scattered: a thing, not print.
RasterImage discs() {
    RasterImage picture{600, 600, 1, std::vector<uint8_t>(600 * 600, 235)};
    uint32_t state = 7;
    for (int i = 0; i < 40; ++i) {
        state = state * 1664525u + 1013904223u;
        const int cx = int(state >> 8) % 600, cy = int(state >> 16) % 600;
        const int r = 8 + int(state >> 24) % 50;
        for (int y = std::max(0, cy - r); y < std::min(600, cy + r); ++y)
            for (int x = std::max(0, cx - r); x < std::min(600, cx + r); ++x)
                if ((x - cx) * (x - cx) + (y - cy) * (y - cy) < r * r)
                    picture.pixels[size_t(y) * 600 + x] = 40;
    }
    return picture;
}

TEST(OCRPages, PrintThatNoReadingMakesOutIsNotAnsweredAsAPageWithoutText) {
    OCRTestImages::Page block{{"", "", "", "", ""}, 640, 640, 24};
    for (const std::string& line : OCRTestImages::sampleLines(4, 31)) block.lines.push_back(line);
    block.tilt = 30;
    const RasterImage askew = OCRTestImages::raster(block);
    const RasterImage blank{600, 600, 1, std::vector<uint8_t>(600 * 600, 255)};
    // Lines of print are seen at any angle, and only on print.
    struct Case {
        const char* name;
        RasterImage image;
        bool lines;
    };
    for (const Case& c : std::vector<Case>{
             {"askew", askew, true},
             {"askew on its side", OCRTestImages::turnedClockwise(askew, 90), true},
             {"blank", blank, false},
             {"discs", discs(), false},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.lines, PagePreprocessor::showsLinesOfPrint(c.image));
    }

    const LocalOCRCore::ModelChoice english = LocalOCRCore::resolveLanguages({"en-US"});
    LocalOCRCore::RecognitionState state = LocalOCRCore::makeRecognitionState();
    const LocalOCRCore::PageText levelled = LocalOCRCore::recognize(askew, 144, english, state);
    EXPECT_TRUE(levelled.whole);
    EXPECT_GE(OCRTestImages::wordRecall(levelled.text, joined(block.lines)), 0.95);
    // Not levelled, the page reads as nothing: it is answered as not read whole.
    state.steps.deskewed = [](const RasterImage&) { return std::optional<RasterImage>(); };
    EXPECT_FALSE(LocalOCRCore::recognize(askew, 144, english, state).whole);
    // A blank page, and a picture without print, are pages without text.
    EXPECT_TRUE(LocalOCRCore::recognize(blank, 144, english, state).whole);
    EXPECT_TRUE(LocalOCRCore::recognize(discs(), 144, english, state).whole);
}

// A window as a screen shows it: a dark title bar, a light gray body inside a
// thin dark frame, and a faintly framed group box round white text fields.
RasterImage window(const OCRTestImages::Page& fields) {
    RasterImage image = OCRTestImages::raster(fields);
    const int w = image.width, h = image.height;
    auto fill = [&](int x0, int y0, int x1, int y1, uint8_t value) {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) image.pixels[size_t(y) * w + x] = value;
    };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (image.pixels[size_t(y) * w + x] == 255 && (x < 20 || x >= w - 20 || y < 40))
                image.pixels[size_t(y) * w + x] = 236;
    fill(0, 0, w, 28, 60);
    fill(0, 0, w, 1, 30), fill(0, h - 1, w, h, 30), fill(0, 0, 1, h, 30), fill(w - 1, 0, w, h, 30);
    fill(12, 36, w - 12, 37, 215), fill(12, h - 14, w - 12, h - 13, 215);
    fill(12, 36, 13, h - 13, 215), fill(w - 13, 36, w - 12, h - 13, 215);
    return image;
}

TEST(OCRPages, FramedScreenKeepsAllItsText) {
    const OCRTestImages::Page fields{OCRTestImages::sampleLines(5, 11), 700, 420, 22};
    const RasterImage screen = window(fields);
    EXPECT_FALSE(PagePreprocessor::flattenedPhoto(screen));
    EXPECT_FALSE(PagePreprocessor::evened(screen));
    EXPECT_GE(OCRTestImages::wordRecall(recognized(screen), joined(fields.lines)), 0.95);
}

// `page` under light that multiplies each pixel by light(x, y) (0 to 1), x and y
// from 0 to 1 across the page.
template <typename Light>
RasterImage lit(const RasterImage& page, Light&& light) {
    RasterImage out = page;
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            uint8_t& v = out.pixels[size_t(y) * out.width + x];
            v = static_cast<uint8_t>(v * light(double(x) / out.width, double(y) / out.height));
        }
    return out;
}

// The image `times` as large, each pixel repeated.
RasterImage enlarged(const RasterImage& image, int times) {
    RasterImage out{image.width * times, image.height * times, 1, {}};
    out.pixels.resize(size_t(out.width) * out.height);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x)
            out.pixels[size_t(y) * out.width + x] =
                image.pixels[size_t(y / times) * image.width + x / times];
    return out;
}

TEST(OCRPages, UnevenLightOnASheetFillingThePictureIsEvenedAtAnySize) {
    const OCRTestImages::Page page{OCRTestImages::sampleLines(10, 5), 800, 600, 20};
    const RasterImage even = OCRTestImages::raster(page);
    EXPECT_FALSE(PagePreprocessor::evened(even));
    struct Case {
        const char* name;
        std::function<double(double, double)> light;
    };
    for (const Case& c : std::vector<Case>{
             {"falling off to one side", [](double x, double) { return 1.0 - 0.7 * x; }},
             {"falling off to a corner", [](double x, double y) { return 1.0 - 0.35 * (x + y); }},
             // A hard shadow edge crossing the lines: lit above, 35% below.
             {"hard edge", [](double x, double y) { return y > 0.3 + 0.3 * x ? 0.35 : 1.0; }},
         }) {
        for (int times : {1, 2}) {
            SCOPED_TRACE(::testing::Message() << c.name << " x" << times);
            const RasterImage shaded = enlarged(lit(even, c.light), times);
            const auto evened = PagePreprocessor::evened(shaded);
            ASSERT_TRUE(evened);
            // The paper in the dimmest light is as light as in full light again.
            int lit = 0, dim = 255;
            for (int y = 0; y < evened->height; y += 7)
                for (int x = 0; x < evened->width; x += 7) {
                    const int light =
                        int(255 * c.light(double(x) / evened->width, double(y) / evened->height));
                    const uint8_t v = evened->pixels[size_t(y) * evened->width + x];
                    if (light > 230 &&
                        even.pixels[size_t(y / times) * even.width + x / times] == 255)
                        lit = std::max<int>(lit, v);
                    if (light < 100 &&
                        even.pixels[size_t(y / times) * even.width + x / times] == 255)
                        dim = std::min<int>(dim, v);
                }
            EXPECT_GT(dim, lit - 40);
            EXPECT_GE(OCRTestImages::wordRecall(recognized(shaded), joined(page.lines)), 0.97);
        }
    }
}

TEST(OCRPages, DarkBandsOfScreensAndSlidesAreNoShadow) {
    const RasterImage page =
        OCRTestImages::raster({OCRTestImages::sampleLines(10, 5), 800, 600, 22});
    // A dark band with a sharp edge (a title bar, a slide's heading), bare or with
    // light text in it, holds no print on paper: evening it would erase its text.
    RasterImage banded = page;
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < banded.width; ++x) banded.pixels[size_t(y) * banded.width + x] = 70;
    EXPECT_FALSE(PagePreprocessor::evened(banded));
    const OCRTestImages::Page title{{"Quarterly results and plans"}, 800, 80, 30};
    const RasterImage words = OCRTestImages::raster(title);
    for (size_t i = 0; i < words.pixels.size(); ++i)
        banded.pixels[i] = uint8_t(70 + (255 - words.pixels[i]) * 185 / 255);
    EXPECT_FALSE(PagePreprocessor::evened(banded));
}

TEST(OCRPages, TwoSheetsSideBySideReadLeftThenRight) {
    const OCRTestImages::Page left{OCRTestImages::sampleLines(4, 21), 560, 420, 22};
    const OCRTestImages::Page right{OCRTestImages::sampleLines(4, 22), 560, 420, 22};
    struct Case {
        const char* name;
        int rightX;         // where the right sheet starts; the left one spans 90 to 650
        double rightLight;  // the light on the right sheet, the left one's being 1
    };
    for (const Case& c : std::vector<Case>{
             {"apart", 730, 1.0},
             // Touching, so that the two are one bright region: the light changes
             // at the seam.
             {"touching", 650, 0.8},
         }) {
        SCOPED_TRACE(c.name);
        // Both on a dark desk, the right one a little lower.
        RasterImage photo{1400, 700, 1, std::vector<uint8_t>(1400 * 700, 70)};
        auto place = [&](const RasterImage& sheet, int x0, int y0, double light) {
            for (int y = 0; y < sheet.height; ++y)
                for (int x = 0; x < sheet.width; ++x)
                    photo.pixels[size_t(y0 + y) * photo.width + x0 + x] =
                        uint8_t(sheet.pixels[size_t(y) * sheet.width + x] * light);
        };
        place(OCRTestImages::raster(left), 90, 120, 1.0);
        place(OCRTestImages::raster(right), c.rightX, 150, c.rightLight);
        const auto flat = PagePreprocessor::flattenedPhoto(photo);
        ASSERT_TRUE(flat);
        EXPECT_NEAR(flat->width, left.width, 20);
        EXPECT_GT(flat->height, left.height + right.height);
        const std::string text = recognized(photo);
        EXPECT_GE(OCRTestImages::wordRecall(text, joined(left.lines)), 0.98) << text;
        EXPECT_GE(OCRTestImages::wordRecall(text, joined(right.lines)), 0.98) << text;
        const size_t lastOfLeft = text.find(OCRTestImages::words(left.lines.back()).back());
        const size_t firstOfRight = text.find(OCRTestImages::words(right.lines.front()).front());
        ASSERT_NE(std::string::npos, lastOfLeft);
        ASSERT_NE(std::string::npos, firstOfRight);
        EXPECT_LT(lastOfLeft, firstOfRight) << text;
    }
    // One sheet alone on the desk, its print in one column, is not cut in two.
    RasterImage single{1000, 700, 1, std::vector<uint8_t>(1000 * 700, 70)};
    const OCRTestImages::Page wide{OCRTestImages::sampleLines(8, 23), 800, 500, 22};
    const RasterImage sheet = OCRTestImages::raster(wide);
    for (int y = 0; y < sheet.height; ++y)
        std::copy_n(&sheet.pixels[size_t(y) * sheet.width], sheet.width,
                    &single.pixels[size_t(100 + y) * single.width + 100]);
    const auto one = PagePreprocessor::flattenedPhoto(single);
    ASSERT_TRUE(one);
    EXPECT_NEAR(one->height, wide.height, 20);
}

TEST(OCRPages, PhotographedPageIsFlattened) {
    const OCRTestImages::Page page = prosePage();
    const RasterImage photo = OCRTestImages::photographed(OCRTestImages::raster(page), 3);
    const auto flat = PagePreprocessor::flattenedPhoto(photo);
    ASSERT_TRUE(flat);
    // The sheet comes back about its own size.
    EXPECT_NEAR(flat->width, page.width, page.width * 0.05);
    EXPECT_NEAR(flat->height, page.height, page.height * 0.05);
    EXPECT_GE(OCRTestImages::wordRecall(recognized(photo), joined(page.lines)), 0.97);

    // A shadow with soft edges falling across the sheet and the desk, splitting
    // its light part in two: the sheet is still found whole.
    RasterImage shaded = photo;
    for (int y = 0; y < shaded.height; ++y)
        for (int x = 0; x < shaded.width; ++x) {
            // A band a fifth of the picture wide, top to bottom, its edges soft.
            const double away = std::abs(x + 0.3 * y - 0.6 * shaded.width) - 0.1 * shaded.width;
            const double light = 0.25 + 0.75 / (1 + std::exp(-away / 15.0));
            for (int k = 0; k < 3; ++k) {
                uint8_t& v = shaded.pixels[(size_t(y) * shaded.width + x) * 3 + k];
                v = static_cast<uint8_t>(v * light);
            }
        }
    const auto whole = PagePreprocessor::flattenedPhoto(shaded);
    ASSERT_TRUE(whole);
    EXPECT_NEAR(whole->width, page.width, page.width * 0.05);
    EXPECT_NEAR(whole->height, page.height, page.height * 0.05);

    // Pages that fill the picture are no photos.
    EXPECT_FALSE(PagePreprocessor::flattenedPhoto(OCRTestImages::raster(page)));
    // Nor is a dark screen, with or without a light window and light text around it.
    RasterImage screen{800, 600, 1, std::vector<uint8_t>(800 * 600, 20)};
    EXPECT_FALSE(PagePreprocessor::flattenedPhoto(screen));
    for (int y = 150; y < 450; ++y)
        for (int x = 200; x < 600; ++x) screen.pixels[y * 800 + x] = 240;
    for (int y = 20; y < 580; y += 12)
        for (int x = 20; x < 180; ++x)
            screen.pixels[y * 800 + x] = screen.pixels[(y + 1) * 800 + x] = 230;
    EXPECT_FALSE(PagePreprocessor::flattenedPhoto(screen));
}

}  // namespace
