// Pages as people scan and photograph them: turned, skewed, keystoned.

#include <gtest/gtest.h>

#include <filesystem>

#include "Core/Platform/OrientationDetector.h"
#include "Core/Platform/PagePreprocessor.h"
#include "Core/Platform/RecognitionModels.h"
#include "Core/Services/LocalOCRCoreInternal.h"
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
    return LocalOCRCore::recognize(image, 144, LocalOCRCore::resolveLanguages({"en-US"}), state);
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

TEST(OCRPages, SkewedPageIsLevelledAndLevelPageLeftAlone) {
    // Clockwise skew is the harmful direction: without levelling most lines are lost.
    const OCRTestImages::Page skewed = prosePage(2.5);
    const RasterImage image = OCRTestImages::raster(skewed);
    EXPECT_TRUE(PagePreprocessor::deskewed(image));
    EXPECT_GE(OCRTestImages::wordRecall(recognized(image), joined(skewed.lines)), 0.97);

    EXPECT_FALSE(PagePreprocessor::deskewed(OCRTestImages::raster(prosePage())));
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
