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

// The rows at which `image` is cut into `strips` strips of about one height,
// each cut at the row of least ink within a quarter strip of its place: between
// two lines of print.
std::vector<int> stripStarts(const RasterImage& image, int strips) {
    std::vector<int64_t> ink(static_cast<size_t>(image.height));
    const size_t stride = static_cast<size_t>(image.bytesPerRow());
    for (int y = 0; y < image.height; ++y) {
        const uint8_t* pixels = image.pixels.data() + static_cast<size_t>(y) * stride;
        for (int x = 0; x < image.width; ++x)
            ink[static_cast<size_t>(y)] +=
                isInk(image, pixels + static_cast<size_t>(x * image.channels));
    }
    std::vector<int> starts{0};
    const int reach = std::max(1, image.height / strips / 4);
    for (int i = 1; i < strips; ++i) {
        const int place = static_cast<int>(int64_t{image.height} * i / strips);
        int at = place;
        for (int y = std::max(starts.back() + 1, place - reach);
             y <= std::min(image.height - 1, place + reach); ++y)
            if (ink[static_cast<size_t>(y)] < ink[static_cast<size_t>(at)]) at = y;
        if (at > starts.back()) starts.push_back(at);
    }
    return starts;
}

// The dark components of `image`, as inkComponents; with `heights`, the number
// of components of each height in rows is added to it (the last entry counting
// those as tall or taller), for the components finished before the count stops.
int64_t countComponents(const RasterImage& image, int64_t stopAbove,
                        std::vector<int64_t>* heights) {
    if (image.empty()) return 0;
    // Row by row: the runs of ink of a row join the components of the runs above
    // them that they touch (side by side, not corner to corner). Memory is two
    // rows of runs, whatever the image.
    std::vector<Run> above, row;
    std::vector<int> parent, compact, top, topAbove;
    int64_t count = 0;
    auto finished = [heights](int height) {
        const size_t bin = std::min(static_cast<size_t>(height), heights->size() - 1);
        ++(*heights)[bin];
    };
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
        if (heights) {
            // The first row of each set.
            top.assign(parent.size(), y);
            std::copy(topAbove.begin(), topAbove.begin() + labelsAbove, top.begin());
        }
        count += static_cast<int64_t>(row.size());
        size_t a = 0;
        for (size_t r = 0; r < row.size(); ++r) {
            while (a < above.size() && above[a].end <= row[r].start) ++a;
            for (size_t b = a; b < above.size() && above[b].start < row[r].end; ++b) {
                const int one = root(parent, above[b].label);
                const int other = root(parent, labelsAbove + static_cast<int>(r));
                if (one == other) continue;
                parent[static_cast<size_t>(one)] = other;
                if (heights)
                    top[static_cast<size_t>(other)] =
                        std::min(top[static_cast<size_t>(one)], top[static_cast<size_t>(other)]);
                --count;
            }
        }
        // Components that reach no run of this row are finished: none can join
        // them any more.
        compact.assign(parent.size(), -1);
        int labels = 0;
        for (size_t r = 0; r < row.size(); ++r) {
            const int set = root(parent, labelsAbove + static_cast<int>(r));
            int& label = compact[static_cast<size_t>(set)];
            if (label < 0) label = labels++;
            row[r].label = label;
        }
        if (heights) {
            for (int i = 0; i < labelsAbove; ++i) {
                int& label = compact[static_cast<size_t>(root(parent, i))];
                if (label != -1) continue;
                label = -2;  // counted once
                finished(y - top[static_cast<size_t>(root(parent, i))]);
            }
            topAbove.assign(static_cast<size_t>(labels), 0);
            for (size_t r = 0; r < row.size(); ++r)
                topAbove[static_cast<size_t>(row[r].label)] =
                    top[static_cast<size_t>(root(parent, labelsAbove + static_cast<int>(r)))];
        }
        if (count - labels > stopAbove) return count;
        std::swap(above, row);
    }
    if (heights)
        for (const int first : topAbove) finished(image.height - first);
    return count;
}

// The height most components reach: the median of `heights` (as countComponents
// gives them); 0 for none.
int medianHeight(const std::vector<int64_t>& heights) {
    int64_t total = 0;
    for (const int64_t n : heights) total += n;
    int64_t seen = 0;
    for (size_t h = 0; h < heights.size(); ++h)
        if ((seen += heights[h]) * 2 >= total && total > 0) return static_cast<int>(h);
    return 0;
}

}  // namespace

int64_t inkComponents(const RasterImage& image, int64_t stopAbove) {
    return countComponents(image, stopAbove, nullptr);
}

PageBudget budgetFor(const RasterImage& image) {
    PageBudget budget;
    std::vector<int64_t> heights(kTallestCounted + 1);
    int64_t count = countComponents(image, kComponentsPerStrip * kMostStrips, &heights);
    if (count <= kMostComponentsPerPage) return budget;
    // Halved while its components are too small to be letters (a fine texture:
    // halving blurs it to gray) or stay large enough to read once halved.
    const RasterImage* page = &image;
    for (int n = 0;
         n < kMostHalvings && page->width > 1 && page->height > 1 && count > kMostComponentsPerPage;
         ++n) {
        const int median = medianHeight(heights);
        if (median >= kSmallestLetter && median / 2 < kSmallestLetter) break;
        if (!budget.smaller)
            budget.smaller = PageAtScale{halved(image), 2};
        else {
            budget.smaller->image = halved(budget.smaller->image);
            budget.smaller->divisor *= 2;
        }
        page = &budget.smaller->image;
        std::fill(heights.begin(), heights.end(), 0);
        count = countComponents(*page, kComponentsPerStrip * kMostStrips, &heights);
    }
    if (count > kMostComponentsPerPage)
        budget.strips = stripStarts(
            *page, static_cast<int>(std::min<int64_t>(
                       (count + kComponentsPerStrip - 1) / kComponentsPerStrip, kMostStrips)));
    return budget;
}

std::optional<PageAtScale> withinComponentBudget(const RasterImage& image) {
    return budgetFor(image).smaller;
}

}  // namespace LocalOCRCore
