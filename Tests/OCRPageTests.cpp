// Pages as people scan and photograph them: turned, skewed, keystoned.

#include <gtest/gtest.h>

#include "Core/Platform/OrientationDetector.h"
#include "Tests/OCRTestImages.h"

namespace {

OCRTestImages::Page prosePage() {
    return {OCRTestImages::sampleLines(14, 7), 1224, 1584, 34};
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

}  // namespace
