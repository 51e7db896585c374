// Pages as people scan and photograph them: turned, skewed, keystoned.

#include <gtest/gtest.h>

#include "Core/Platform/OrientationDetector.h"
#include "Core/Platform/PagePreprocessor.h"
#include "Core/Services/LocalOCRCoreInternal.h"
#include "Tests/Support/OCRTestImages.h"

namespace {

OCRTestImages::Page prosePage(double tilt = 0) {
    OCRTestImages::Page page{OCRTestImages::sampleLines(14, 7), 1224, 1584, 34};
    page.tilt = tilt;
    return page;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
}

std::string recognized(const RasterImage& image) {
    static LocalOCRCore::RecognitionState state(TextRecognizers::makeDefault());
    return LocalOCRCore::recognize(image, 144, {"en-US"}, state);
}

TEST(OCRPages, OrientationDetectorFindsTheTurnThatMakesThePageUpright) {
    OrientationDetector detector;
    ASSERT_TRUE(detector.available()) << "install tesseract-ocr-osd";
    const RasterImage upright = OCRTestImages::raster(prosePage());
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
    RasterImage dark{800, 600, 1, std::vector<uint8_t>(800 * 600, 20)};
    EXPECT_FALSE(PagePreprocessor::flattenedPhoto(dark));
}

}  // namespace
