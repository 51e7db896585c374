// The warm-up gate and the real warm-up.

#include <gtest/gtest.h>

#include "Core/Services/LocalOCRCoreInternal.h"

namespace {

using LocalOCRCore::OCRError;
using LocalOCRCore::PreparationGate;

TEST(OCRPreparation, SuccessIsRememberedAndFailureRetried) {
    int runs = 0;
    // Run 0 throws; run 1 and any later run fall past the vector's end and succeed.
    std::vector<bool> failures{true};  // by run; missing entries succeed
    PreparationGate gate([&] {
        // The index is taken before the increment, so the first call is run 0, matching the
        // expected "run 0 failed" message.
        const size_t run = static_cast<size_t>(runs++);
        if (run < failures.size() && failures[run])
            throw OCRError::recognitionFailed("run " + std::to_string(run) + " failed");
    });
    try {
        gate.prepare();
        ADD_FAILURE() << "the failed run was answered ready";
    } catch (const OCRError& error) {
        EXPECT_EQ(OCRError::recognitionFailed("run 0 failed"), error);
    }
    EXPECT_NO_THROW(gate.prepare());
    EXPECT_NO_THROW(gate.prepare());
    // Two runs: the failed one and its retry. The third prepare ran nothing, because the success
    // was remembered.
    EXPECT_EQ(2, runs);
}

TEST(OCRPreparation, CaptionWordIsFoundWhateverItsCase) {
    struct Case {
        const char* text;
        bool found;
    };
    // "Quen1y" has a digit one for the letter, so it must not match, and empty text contains no
    // word.
    for (const Case& c : std::vector<Case>{{"Quenly local text recognition", true},
                                           {"QUENLY LOCAL TEXT RECOGNITION", true},
                                           {"xxquenlyxx", true},
                                           {"Quen1y local", false},
                                           {"", false}})
        EXPECT_EQ(c.found, LocalOCRCore::containsIgnoringCase(c.text, "Quenly")) << c.text;
}

TEST(OCRPreparation, WarmUpRecognizesTheCaption) {
    EXPECT_NO_THROW(LocalOCRCore::warmUp());
    // Calling it twice checks that a repeated preparation also returns without throwing.
    EXPECT_NO_THROW(LocalOCRCore::prepareRecognizer());
    EXPECT_NO_THROW(LocalOCRCore::prepareRecognizer());
}

}  // namespace
