// The recognition path's own code on any page, with the engine and the detector
// stubbed: the component count agrees with a plain flood fill, the budget step
// gives a page within budget or at its smallest, and readPage, through the real
// page steps (photo flattening, levelling, turning), reads at most twice, never
// an empty image, and answers the lines of one of its reads.
//
// Input: width, height (1..255 each), channels (odd: gray, even: RGB), the
// detector's answer (rotation, confidences, script), the two readings'
// confidences, then pixels (repeated to fill the page).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Core/Services/LocalOCRCoreInternal.h"
#include "Fuzz/FuzzSupport.h"

using FuzzSupport::require;

namespace {

// Reads every image as one line naming its size, at the confidence given for
// its read.
struct StubEngine : TextRecognizer {
    std::vector<int> confidences;
    int reads = 0;
    void load(const std::string&) override {}
    Reading read(const RasterImage& image, int resolution, Deadline) override {
        require(!image.empty(), "an image read has pixels");
        require(image.pixels.size() ==
                    size_t(image.width) * size_t(image.height) * size_t(image.channels),
                "an image read matches its dimensions");
        require(resolution > 0, "a read has a resolution");
        const int confidence = confidences[size_t(reads++ % 2)];
        return {{{std::to_string(image.width) + "x" + std::to_string(image.height), 90}},
                confidence};
    }
};

struct StubDetector : OrientationDetector {
    std::optional<PageOrientation> answer;
    std::optional<PageOrientation> detect(const RasterImage& image, int) override {
        require(!image.empty(), "an image detected has pixels");
        return answer;
    }
};

// The components of ink, counted by flood fill: the definition, slowly.
int64_t floodFilled(const RasterImage& image) {
    const int w = image.width, h = image.height;
    auto ink = [&](int x, int y) {
        const uint8_t* p =
            &image.pixels[(size_t(y) * size_t(w) + size_t(x)) * size_t(image.channels)];
        return image.channels == 1 ? p[0] < 128 : p[0] + 2 * p[1] + p[2] < 4 * 128;
    };
    std::vector<char> seen(size_t(w) * size_t(h), 0);
    std::vector<std::pair<int, int>> stack;
    int64_t count = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (seen[size_t(y) * size_t(w) + size_t(x)] || !ink(x, y)) continue;
            ++count;
            stack.push_back({x, y});
            seen[size_t(y) * size_t(w) + size_t(x)] = 1;
            while (!stack.empty()) {
                auto [cx, cy] = stack.back();
                stack.pop_back();
                const std::pair<int, int> next[] = {
                    {cx - 1, cy}, {cx + 1, cy}, {cx, cy - 1}, {cx, cy + 1}};
                for (auto [nx, ny] : next) {
                    if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
                    char& s = seen[size_t(ny) * size_t(w) + size_t(nx)];
                    if (s || !ink(nx, ny)) continue;
                    s = 1;
                    stack.push_back({nx, ny});
                }
            }
        }
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr size_t kHeader = 10;
    if (size < kHeader + 1) return 0;
    RasterImage image;
    image.width = 1 + data[0] % 255;
    image.height = 1 + data[1] % 255;
    image.channels = data[2] % 2 ? 1 : 3;
    const size_t bytes = size_t(image.width) * size_t(image.height) * size_t(image.channels);
    image.pixels.resize(bytes);
    for (size_t i = 0; i < bytes; ++i) image.pixels[i] = data[kHeader + i % (size - kHeader)];

    // The count, whole and stopped early.
    const int64_t components = floodFilled(image);
    require(LocalOCRCore::inkComponents(image, INT64_MAX) == components,
            "the component count is the flood fill's");
    const int64_t bound = data[3];
    const int64_t stopped = LocalOCRCore::inkComponents(image, bound);
    require(components > bound ? stopped > bound : stopped == components,
            "a count stopped early is above its bound, and exact below it");

    // The budget step (the budget is larger than any page here: it answers nothing).
    require(!LocalOCRCore::withinComponentBudget(image), "a small page is within budget");

    // The page policy through the real steps.
    LocalOCRCore::RecognitionState state{
        std::make_unique<StubEngine>(), std::make_unique<StubDetector>(), {}};
    auto* engine = static_cast<StubEngine*>(state.recognizer.get());
    auto* detector = static_cast<StubDetector*>(state.orientation.get());
    engine->confidences = {data[4] % 101, data[5] % 101};
    if (data[6] % 4 != 3)
        detector->answer = PageOrientation{(data[6] % 4) * 90, data[7] / 10.0,
                                           data[8] % 2 ? "Latin" : "Cyrillic", data[9] / 50.0 - 1};
    // Halving is the budget step's own; here it runs on every page.
    state.steps.withinBudget =
        [&](const RasterImage& page) -> std::optional<LocalOCRCore::PageAtScale> {
        if (data[3] % 2 || page.width < 2 || page.height < 2) return std::nullopt;
        LocalOCRCore::PageAtScale half{page, 2};
        half.image.width = page.width / 2;
        half.image.height = page.height / 2;
        half.image.pixels.resize(size_t(half.image.width) * size_t(half.image.height) *
                                 size_t(page.channels));
        return half;
    };
    LocalOCRCore::ModelChoice choice;
    if (data[8] % 4 < 2) {
        choice.models = "eng";
    } else {
        choice.installed = {"eng", "rus"};
        choice.fallback = {"eng"};
        choice.otherScripts = true;
    }
    const std::vector<TextRecognizer::Line> lines =
        LocalOCRCore::readPage(image, data[3] * 10, choice, state).lines;
    require(engine->reads == 1 || engine->reads == 2, "a page is read once or twice");
    require(lines.size() == 1 && lines[0].text, "the answer is one reading's lines");
    return 0;
}
