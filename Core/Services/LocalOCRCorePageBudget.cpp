// The budget of dark components a page may show the recognizer's layout analysis.

#include "Core/Services/LocalOCRCorePageBudget.h"

#include <numeric>
#include <vector>

namespace LocalOCRCore {

namespace {

// Below this gray level a pixel counts as ink.
constexpr int kInkLevel = 128;

// A page is halved at most this often (to one sixteenth of its sides).
constexpr int kMostHalvings = 4;

bool isInk(const RasterImage& image, const uint8_t* pixel) {
    if (image.channels == 1) return pixel[0] < kInkLevel;
    return (pixel[0] + 2 * pixel[1] + pixel[2]) < 4 * kInkLevel;
}

// The image at half its width and height, each pixel the mean of four.
RasterImage halved(const RasterImage& image) {
    RasterImage out{
        std::max(1, image.width / 2), std::max(1, image.height / 2), image.channels, {}};
    out.pixels.resize(static_cast<size_t>(out.width) * static_cast<size_t>(out.height) *
                      static_cast<size_t>(out.channels));
    const size_t row = static_cast<size_t>(image.bytesPerRow());
    for (int y = 0; y < out.height; ++y) {
        const int y0 = std::min(2 * y, image.height - 1),
                  y1 = std::min(2 * y + 1, image.height - 1);
        for (int x = 0; x < out.width; ++x) {
            const int x0 = std::min(2 * x, image.width - 1),
                      x1 = std::min(2 * x + 1, image.width - 1);
            for (int c = 0; c < image.channels; ++c) {
                auto at = [&](int py, int px) {
                    return int{image.pixels[static_cast<size_t>(py) * row +
                                            static_cast<size_t>(px * image.channels + c)]};
                };
                out.pixels[(static_cast<size_t>(y) * static_cast<size_t>(out.width) +
                            static_cast<size_t>(x)) *
                               static_cast<size_t>(out.channels) +
                           static_cast<size_t>(c)] =
                    static_cast<uint8_t>((at(y0, x0) + at(y0, x1) + at(y1, x0) + at(y1, x1)) / 4);
            }
        }
    }
    return out;
}

struct Run {
    int start = 0;  // first column
    int end = 0;    // past the last column
    int label = 0;  // its component among the runs of its row
};

int root(std::vector<int>& parent, int i) {
    while (parent[static_cast<size_t>(i)] != i)
        i = parent[static_cast<size_t>(i)] =
            parent[static_cast<size_t>(parent[static_cast<size_t>(i)])];
    return i;
}

}  // namespace

int64_t inkComponents(const RasterImage& image, int64_t stopAbove) {
    if (image.empty()) return 0;
    // Row by row: the runs of ink of a row join the components of the runs above
    // them that they touch (side by side, not corner to corner). Memory is two
    // rows of runs, whatever the image.
    std::vector<Run> above, row;
    std::vector<int> parent, compact;
    int64_t count = 0;
    const size_t stride = static_cast<size_t>(image.bytesPerRow());
    for (int y = 0; y < image.height; ++y) {
        const uint8_t* pixels = image.pixels.data() + static_cast<size_t>(y) * stride;
        row.clear();
        for (int x = 0; x < image.width;) {
            if (!isInk(image, pixels + static_cast<size_t>(x * image.channels))) {
                ++x;
                continue;
            }
            const int start = x;
            while (x < image.width &&
                   isInk(image, pixels + static_cast<size_t>(x * image.channels)))
                ++x;
            row.push_back({start, x, 0});
        }
        // Sets: the components of the row above (their labels), then this row's runs.
        int labelsAbove = 0;
        for (const Run& run : above) labelsAbove = std::max(labelsAbove, run.label + 1);
        parent.resize(static_cast<size_t>(labelsAbove) + row.size());
        std::iota(parent.begin(), parent.end(), 0);
        count += static_cast<int64_t>(row.size());
        size_t a = 0;
        for (size_t r = 0; r < row.size(); ++r) {
            while (a < above.size() && above[a].end <= row[r].start) ++a;
            for (size_t b = a; b < above.size() && above[b].start < row[r].end; ++b) {
                const int one = root(parent, above[b].label);
                const int other = root(parent, labelsAbove + static_cast<int>(r));
                if (one == other) continue;
                parent[static_cast<size_t>(one)] = other;
                --count;
            }
        }
        // Components that reach no run of this row are finished: none can join
        // them any more.
        compact.assign(parent.size(), -1);
        int labels = 0;
        for (size_t r = 0; r < row.size(); ++r) {
            int& label =
                compact[static_cast<size_t>(root(parent, labelsAbove + static_cast<int>(r)))];
            if (label < 0) label = labels++;
            row[r].label = label;
        }
        if (count - labels > stopAbove) return count;
        std::swap(above, row);
    }
    return count;
}

std::optional<PageAtScale> withinComponentBudget(const RasterImage& image) {
    if (inkComponents(image, kMostComponentsPerPage) <= kMostComponentsPerPage) return std::nullopt;
    PageAtScale smaller{halved(image), 2};
    for (int n = 1; n < kMostHalvings && smaller.image.width > 1 && smaller.image.height > 1 &&
                    inkComponents(smaller.image, kMostComponentsPerPage) > kMostComponentsPerPage;
         ++n) {
        smaller.image = halved(smaller.image);
        smaller.divisor *= 2;
    }
    return smaller;
}

}  // namespace LocalOCRCore
