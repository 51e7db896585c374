#include "Core/Platform/PagePreprocessor.h"

#include <leptonica/allheaders.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "Core/Platform/Owned.h"

namespace {

using PixHandle = Owned<PIX, pixDestroy>;
using PtaHandle = Owned<PTA, ptaDestroy>;

// Skew below this is left alone: level pages stay byte for byte as they came.
constexpr double kMinimumSkewDegrees = 0.2;
// Leptonica's confidence (ratio of the best alignment score to the others)
// below which the measured angle is noise.
constexpr double kMinimumSkewConfidence = 3.0;
// The page outline is searched on a copy this long on its longest side.
constexpr int kOutlineSearchSide = 600;
// The lean searched first, either way: the few degrees of a careful scan and
// well past them, at the cost of a few milliseconds for a level page.
constexpr double kSkewSweepDegrees = 16.0;
// Where that finds no lines, a phone or a feeder held the page further askew, or
// it lies on its side: the lean is then sought a little past 45 degrees either
// way (so that a page turned by 45 has its best angle inside the sweep, not at
// its end) on the page's rows and on its columns. Lines that lean more than 45
// degrees from the rows lean less than 45 from the columns: levelled, the page
// lies on its side, and is turned upright as such a page is.
constexpr double kWideSweepDegrees = 47.0;
// The wide sweep runs on the page's print reduced to at least this many pixels
// on its longest side (and at most eight times): text lines stay apart, and the
// sweep costs tens of milliseconds at most.
constexpr int kWideSweepSide = 400;
// Around the wide sweep's best angle, the lean is found again on the page at
// full size, this far either way.
constexpr double kRefineDegrees = 2.0;
// The slope of the logarithm of gray, per pixel of the outline search, from
// which a step is a sheet's edge: about 0.4 across paper's edge on a desk
// (paper about twice as bright), under 0.1 across a soft shadow.
constexpr float kSheetEdgeSlope = 0.15f;
// A sheet on a desk is at least this much brighter (gray levels) than the desk
// around it; panels of a screen differ from theirs by a few levels.
constexpr double kMinimumSheetContrast = 40.0;
// The share of a photo the desk around a sheet covers at the least; a window's
// frame, a few pixels wide, is no desk.
constexpr double kMinimumDeskShare = 0.05;
// Two sheets side by side are read as two when the smaller is at least this
// share of the larger; each then covers at least kMinimumSheetOfTwo of the photo.
constexpr double kSecondSheetShare = 0.5;
constexpr double kMinimumSheetOfTwo = 0.08;
// Two sheets that touch are split along a seam that crosses print on at most
// kSeamCrossingShare of its rows and shows, on at least kSeamEvidenceShare of
// them, desk, a dark line (print is darker than kSeamInkShare of the paper near
// it), or a step in the light of the paper kSeamSide pixels either side of it
// (the lighter side this many times as bright as the other).
constexpr double kSeamCrossingShare = 0.02;
constexpr double kSeamEvidenceShare = 0.5;
constexpr double kSeamInkShare = 0.8;
// Print at the size the seam is sought on, its lines blurred into gray bands, is
// darker than this share of the paper near it.
constexpr double kSeamPrintShare = 0.9;
constexpr int kSeamSide = 3;
constexpr double kSeamLightStep = 1.1;
// White rows between two sheets read one above the other.
constexpr int kSheetGap = 60;
// ... and lies at least this share of the image's width and height beyond each
// of its corners.
constexpr double kMinimumDeskMargin = 0.005;
// A step of the logarithm of gray, over two pixels, from which a change is an
// edge of print: ink is several times darker than its paper in any light.
constexpr float kPrintEdgeStep = 0.3f;
// The fewest strokes crossed from which a page shows print.
constexpr size_t kMinimumStrokes = 60;
// The light on the paper is traced by closing the print away with a square this
// many stroke widths wide: wider than the thickest stroke (a bold heading's), so
// that it scales with the print and not with the pixel count.
constexpr double kLightSpanStrokes = 5.0;
// The paper's light is uneven when its brightest part is at least this many
// times as bright as its darkest.
constexpr double kUnevenLightRatio = 1.35;
// The darker part of the paper lies below this share of the brightest light.
constexpr double kShadedShare = 0.75;
// Print is darker than this share of the light on its paper, in runs along a
// row no longer than this many stroke widths.
constexpr double kInkShare = 0.6;
constexpr double kLongestStrokeWidths = 3.0;
// Evened paper is set to this gray level.
constexpr int kEvenedPaper = 240;
// How many times more sharply a page's ink must line up in columns than in rows
// for its lines to run down. Upright pages of prose, lists, tables, forms,
// slides, receipts, screenshots and photos (shadowed ones too, their desk and
// shadow unflattened) measure at most 0.34; the same pages turned a quarter, and
// up to 3 degrees more either way, at least 2.65 (a table's ruled grid) and up
// to 99 (Benchmarks/PageBench.py, Benchmarks/PageClassesBench.py and drawn
// layouts).
constexpr double kLinesRunDownRatio = 2.0;
// The side, in pixels, of the dark squares that are not print when the lines of a
// page are measured.
constexpr int kSolidInkSide = 60;

PixHandle toPix(const RasterImage& image) {
    PixHandle pix(pixCreate(image.width, image.height, image.channels == 3 ? 32 : 8));
    if (!pix) return pix;
    l_uint32* data = pixGetData(pix.get());
    const int wpl = pixGetWpl(pix.get());
    for (int y = 0; y < image.height; ++y) {
        l_uint32* row = data + static_cast<size_t>(y) * wpl;
        const uint8_t* src = image.pixels.data() + static_cast<size_t>(y) * image.bytesPerRow();
        if (image.channels == 3) {
            for (int x = 0; x < image.width; ++x, src += 3)
                row[x] =
                    (l_uint32{src[0]} << 24) | (l_uint32{src[1]} << 16) | (l_uint32{src[2]} << 8);
        } else {
            for (int x = 0; x < image.width; ++x) SET_DATA_BYTE(row, x, src[x]);
        }
    }
    return pix;
}

RasterImage fromPix(PIX* pix) {
    const int depth = pixGetDepth(pix);
    RasterImage image{pixGetWidth(pix), pixGetHeight(pix), depth == 32 ? 3 : 1, {}};
    image.pixels.resize(static_cast<size_t>(image.bytesPerRow()) * image.height);
    const l_uint32* data = pixGetData(pix);
    const int wpl = pixGetWpl(pix);
    for (int y = 0; y < image.height; ++y) {
        const l_uint32* row = data + static_cast<size_t>(y) * wpl;
        uint8_t* dst = image.pixels.data() + static_cast<size_t>(y) * image.bytesPerRow();
        if (depth == 32) {
            for (int x = 0; x < image.width; ++x, dst += 3) {
                dst[0] = static_cast<uint8_t>(row[x] >> 24);
                dst[1] = static_cast<uint8_t>(row[x] >> 16);
                dst[2] = static_cast<uint8_t>(row[x] >> 8);
            }
        } else {
            for (int x = 0; x < image.width; ++x)
                dst[x] = static_cast<uint8_t>(GET_DATA_BYTE(row, x));
        }
    }
    return image;
}

std::vector<uint8_t> grayPixels(const RasterImage& image) {
    if (image.channels == 1) return image.pixels;
    std::vector<uint8_t> gray(static_cast<size_t>(image.width) * image.height);
    for (size_t i = 0; i < gray.size(); ++i) {
        const uint8_t* px = &image.pixels[i * 3];
        gray[i] = static_cast<uint8_t>((px[0] * 77u + px[1] * 150u + px[2] * 29u) >> 8);
    }
    return gray;
}

// Otsu's threshold of a gray histogram: the level that best splits it in two.
int otsuThreshold(const std::vector<uint8_t>& gray) {
    std::array<double, 256> histogram{};
    for (uint8_t g : gray) histogram[g] += 1;
    double total = 0, sum = 0;
    for (int i = 0; i < 256; ++i) {
        total += histogram[i];
        sum += i * histogram[i];
    }
    double below = 0, belowSum = 0, best = -1;
    int threshold = 128;
    for (int t = 0; t < 256; ++t) {
        below += histogram[t];
        belowSum += t * histogram[t];
        const double above = total - below;
        if (below == 0 || above == 0) continue;
        const double difference = belowSum / below - (sum - belowSum) / above;
        const double between = below * above * difference * difference;
        if (between > best) {
            best = between;
            threshold = t;
        }
    }
    return threshold;
}

struct Point {
    double x = 0;
    double y = 0;
};

double distance(Point a, Point b) {
    return std::hypot(a.x - b.x, a.y - b.y);
}

// Whether `p` lies inside the convex quadrilateral `q`, its corners in order.
bool insideQuadrilateral(const std::array<Point, 4>& q, Point p) {
    int sign = 0;
    for (int i = 0; i < 4; ++i) {
        const Point a = q[i], b = q[(i + 1) % 4];
        const double cross = (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
        const int side = cross > 0 ? 1 : cross < 0 ? -1 : 0;
        if (side == 0) continue;
        if (sign == 0) sign = side;
        if (side != sign) return false;
    }
    return true;
}

// Calls `visit` with the index of each pixel beside pixel `i` (left, right,
// above, below) that lies inside a width x height image.
template <typename Visit>
void forEachNeighbour(int32_t i, int width, int height, Visit&& visit) {
    const int x = i % width, y = i / width;
    if (x > 0) visit(i - 1);
    if (x + 1 < width) visit(i + 1);
    if (y > 0) visit(i - width);
    if (y + 1 < height) visit(i + width);
}

// Grows the region labelled `sheet` over every pixel it reaches without crossing
// a sharp edge, and the bright regions it then touches (the light parts of the
// sheet between its lines of print), and returns its area. Light multiplies what it falls on, so in
// the logarithm of the image a sheet's edge is a steep step of the same height
// in light and in shade, while a shadow's own edge is a gentle slope.
size_t shadedSheet(const std::vector<uint8_t>& gray, int width, int height,
                   std::vector<int32_t>& label, int32_t sheet) {
    std::vector<float> logs(gray.size());
    for (size_t at = 0; at < gray.size(); ++at) logs[at] = std::log(float(gray[at]) + 1.0f);
    auto at = [&](int x, int y) {
        return logs[size_t(std::clamp(y, 0, height - 1)) * width + std::clamp(x, 0, width - 1)];
    };
    std::vector<uint8_t> edge(gray.size());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            edge[size_t(y) * width + x] = std::max(std::abs(at(x + 1, y) - at(x - 1, y)),
                                                   std::abs(at(x, y + 1) - at(x, y - 1))) /
                                              2 >
                                          kSheetEdgeSlope;
    std::vector<int32_t> stack, touched;
    size_t area = 0;
    for (size_t i = 0; i < gray.size(); ++i) {
        if (label[i] != sheet) continue;
        ++area;
        if (!edge[i]) stack.push_back(int32_t(i));
    }
    while (!stack.empty()) {
        const int32_t i = stack.back();
        stack.pop_back();
        forEachNeighbour(i, width, height, [&](int32_t n) {
            if (label[n] == sheet || edge[n]) return;
            // A bright region reached is taken whole below.
            if (label[n] >= 0) {
                touched.push_back(label[n]);
                return;
            }
            label[n] = sheet;
            ++area;
            stack.push_back(n);
        });
    }
    std::sort(touched.begin(), touched.end());
    for (size_t i = 0; i < label.size(); ++i)
        if (label[i] >= 0 && label[i] != sheet &&
            std::binary_search(touched.begin(), touched.end(), label[i])) {
            label[i] = sheet;
            ++area;
        }
    return area;
}

// Whether the region labelled `sheet` runs along the image's edges, as a scan's
// paper does; a photographed sheet barely touches them.
bool reachesEdges(const std::vector<int32_t>& label, int width, int height, int32_t sheet) {
    size_t edge = 0;
    for (int x = 0; x < width; ++x)
        edge += (label[x] == sheet) + (label[(height - 1) * width + x] == sheet);
    for (int y = 0; y < height; ++y)
        edge += (label[y * width] == sheet) + (label[y * width + width - 1] == sheet);
    return edge > 0.05 * 2 * (width + height);
}

// The corners of the sheet labelled `sheet` (of `area` pixels), when it looks
// like a sheet lying on a darker desk: at least `minimumShare` of the image, away
// from its edges, four-sided, brighter than what lies around it (`other`, a
// second sheet beside it, aside).
std::optional<std::array<Point, 4>> sheetCorners(const std::vector<uint8_t>& gray, int width,
                                                 int height, const std::vector<int32_t>& label,
                                                 int32_t sheet, size_t area, int32_t other,
                                                 double minimumShare) {
    const double imageArea = static_cast<double>(width) * height;
    if (reachesEdges(label, width, height, sheet)) return std::nullopt;

    // Extremes along the diagonals are the corners of a sheet turned less than 45°.
    std::array<Point, 4> corner{};
    std::array<double, 4> score{1e18, -1e18, -1e18, 1e18};  // min x+y, max x-y, max x+y, min x-y
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            if (label[y * width + x] != sheet) continue;
            const double sum = x + y, diff = x - y;
            if (sum < score[0]) score[0] = sum, corner[0] = {double(x), double(y)};
            if (diff > score[1]) score[1] = diff, corner[1] = {double(x), double(y)};
            if (sum > score[2]) score[2] = sum, corner[2] = {double(x), double(y)};
            if (diff < score[3]) score[3] = diff, corner[3] = {double(x), double(y)};
        }
    // Four-sided: the quadrilateral's area is close to the region's, which is the
    // sheet less its darker print.
    double quadArea = 0;
    for (int i = 0; i < 4; ++i) {
        const Point a = corner[i], b = corner[(i + 1) % 4];
        quadArea += a.x * b.y - b.x * a.y;
    }
    quadArea = std::abs(quadArea) / 2;
    if (quadArea < minimumShare * imageArea || area < 0.6 * quadArea || area > 1.1 * quadArea)
        return std::nullopt;
    for (int i = 0; i < 4; ++i)
        if (distance(corner[i], corner[(i + 1) % 4]) < minimumShare * std::min(width, height))
            return std::nullopt;
    // Desk shows beyond every corner: a window's thin frame or a form's border
    // hugs the image's edges.
    for (const Point& p : corner)
        if (std::min(p.x, width - 1 - p.x) < kMinimumDeskMargin * width ||
            std::min(p.y, height - 1 - p.y) < kMinimumDeskMargin * height)
            return std::nullopt;
    // The sheet stands out from what lies around it: a desk, not the lighter
    // panels, fields and frames of a screen or a form.
    double inside = 0, outside = 0;
    size_t outsideCount = 0;
    for (size_t at = 0; at < gray.size(); ++at) {
        if (label[at] == sheet) {
            inside += gray[at];
        } else if ((other < 0 || label[at] != other) &&
                   !insideQuadrilateral(corner, {double(at % width), double(at / width)})) {
            outside += gray[at];
            ++outsideCount;
        }
    }
    if (double(outsideCount) < kMinimumDeskShare * double(gray.size()) ||
        inside / double(area) - outside / double(outsideCount) < kMinimumSheetContrast)
        return std::nullopt;
    return corner;
}

// Two sheets that touch are one bright region: a seam splits it where the
// light changes, or a dark line or a wedge of desk runs between them, along a
// line that crosses no print. The corners of the two sheets it leaves (left
// first), when each looks like a sheet; none when no such seam is found.
std::vector<std::array<Point, 4>> touchingSheets(const std::vector<uint8_t>& gray, int width,
                                                 int height, std::vector<int32_t> label,
                                                 int32_t sheet) {
    if (reachesEdges(label, width, height, sheet)) return {};
    int left = width, right = -1, top = height, bottom = -1;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (label[size_t(y) * width + x] == sheet) {
                left = std::min(left, x), right = std::max(right, x);
                top = std::min(top, y), bottom = std::max(bottom, y);
            }
    const int span = right - left;
    if (span < 40 || bottom - top < 40) return {};
    // Print: darker than the brightest pixel near it by a clear step.
    std::vector<uint8_t> nearMax(gray.size()), brightest(gray.size());
    constexpr int kReach = 2;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t m = 0;
            for (int dx = -kReach; dx <= kReach; ++dx)
                m = std::max(m, gray[size_t(y) * width + std::clamp(x + dx, 0, width - 1)]);
            nearMax[size_t(y) * width + x] = m;
        }
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t m = 0;
            for (int dy = -kReach; dy <= kReach; ++dy)
                m = std::max(m, nearMax[size_t(std::clamp(y + dy, 0, height - 1)) * width + x]);
            brightest[size_t(y) * width + x] = m;
        }
    // The blurred outline of a sheet is no print.
    auto ink = [&](int x, int y) {
        const size_t i = size_t(y) * width + x;
        return label[i] == sheet && label[i - kReach] == sheet && label[i + kReach] == sheet &&
               gray[i] < kSeamPrintShare * brightest[i];
    };
    auto paper = [&](int x, int y) {
        if (x < 0 || x >= width) return -1.0;
        const size_t i = size_t(y) * width + x;
        return label[i] == sheet ? double(brightest[i]) : -1.0;
    };
    // The seam, from (topX, top) to (bottomX, bottom), crossing the middle part.
    struct Seam {
        int topX = 0, bottomX = 0;
        int crossings = 0, evidence = 0, rows = 0;
    };
    auto measure = [&](int topX, int bottomX) {
        Seam seam{topX, bottomX};
        for (int y = top; y <= bottom; ++y) {
            const int x = topX + (bottomX - topX) * (y - top) / std::max(1, bottom - top);
            ++seam.rows;
            bool desk = true, crossed = false;
            for (int dx = -1; dx <= 1; ++dx) {
                desk = desk && label[size_t(y) * width + x + dx] != sheet;
                crossed = crossed || ink(x + dx, y);
            }
            seam.crossings += crossed;
            const double before = paper(x - kSeamSide, y), after = paper(x + kSeamSide, y),
                         at = double(gray[size_t(y) * width + x]);
            const bool step = before > 0 && after > 0 &&
                              std::max(before, after) > kSeamLightStep * std::min(before, after);
            const bool line =
                before > 0 && after > 0 && at < kSeamInkShare * std::min(before, after);
            seam.evidence += desk || step || line;
        }
        return seam;
    };
    Seam best{};
    bool found = false;
    const int from = left + span * 3 / 10, to = left + span * 7 / 10;
    for (int topX = from; topX <= to; topX += 2)
        for (int bottomX = std::max(from, topX - span / 5);
             bottomX <= std::min(to, topX + span / 5); bottomX += 2) {
            // Of the seams that cross (almost) no print, the one that shows most.
            const Seam seam = measure(topX, bottomX);
            if (seam.crossings > kSeamCrossingShare * seam.rows) continue;
            if (!found || seam.evidence > best.evidence ||
                (seam.evidence == best.evidence && seam.crossings < best.crossings)) {
                best = seam;
                found = true;
            }
        }
    if (!found || best.evidence < kSeamEvidenceShare * best.rows) return {};
    // The part right of the seam becomes a sheet of its own.
    const int32_t other = *std::max_element(label.begin(), label.end()) + 1;
    size_t leftArea = 0, rightArea = 0;
    for (int y = 0; y < height; ++y) {
        const double seamX =
            best.topX + double(best.bottomX - best.topX) * (y - top) / std::max(1, bottom - top);
        for (int x = 0; x < width; ++x) {
            int32_t& l = label[size_t(y) * width + x];
            if (l != sheet) continue;
            if (x > seamX) {
                l = other;
                ++rightArea;
            } else {
                ++leftArea;
            }
        }
    }
    const auto one =
        sheetCorners(gray, width, height, label, sheet, leftArea, other, kMinimumSheetOfTwo);
    const auto two =
        sheetCorners(gray, width, height, label, other, rightArea, sheet, kMinimumSheetOfTwo);
    if (!one || !two) return {};
    return {*one, *two};
}

// The corners (top-left, top-right, bottom-right, bottom-left) of each sheet
// lying on a darker desk in a small gray image: the largest bright region, or the
// two largest when two sheets of about one size lie side by side, left first.
// None when the image shows no such sheet.
std::vector<std::array<Point, 4>> pageCorners(const std::vector<uint8_t>& gray, int width,
                                              int height) {
    const int threshold = otsuThreshold(gray);
    std::vector<int32_t> label(gray.size(), -1);
    std::vector<int32_t> stack;
    std::vector<size_t> areas;
    int next = 0;
    for (size_t start = 0; start < gray.size(); ++start) {
        if (gray[start] <= threshold || label[start] != -1) continue;
        size_t area = 0;
        stack.assign(1, static_cast<int32_t>(start));
        label[start] = next;
        while (!stack.empty()) {
            const int32_t at = stack.back();
            stack.pop_back();
            ++area;
            forEachNeighbour(at, width, height, [&](int32_t n) {
                if (gray[n] <= threshold || label[n] != -1) return;
                label[n] = next;
                stack.push_back(n);
            });
        }
        areas.push_back(area);
        ++next;
    }
    if (areas.empty()) return {};
    std::vector<int32_t> bySize(areas.size());
    for (size_t i = 0; i < bySize.size(); ++i) bySize[i] = int32_t(i);
    std::partial_sort(bySize.begin(), bySize.begin() + std::min<size_t>(2, bySize.size()),
                      bySize.end(), [&](int32_t a, int32_t b) { return areas[a] > areas[b]; });
    const int32_t first = bySize[0];
    // A shadow falling across the sheet splits its light part from its shaded
    // one; the sheet is what the brightest part reaches without crossing its edge.
    const size_t firstArea = shadedSheet(gray, width, height, label, first);
    int32_t second = -1;
    size_t secondArea = 0;
    if (bySize.size() > 1 && areas[bySize[1]] >= kSecondSheetShare * double(firstArea) &&
        std::find(label.begin(), label.end(), bySize[1]) != label.end()) {
        second = bySize[1];
        secondArea = shadedSheet(gray, width, height, label, second);
    }
    // Around a photographed sheet lies a darker desk, not more light areas (such as
    // the text and windows of a screenshot), which flattening would cut away.
    size_t brightOutside = 0;
    for (size_t at = 0; at < gray.size(); ++at)
        brightOutside += gray[at] > threshold && label[at] != first && label[at] != second;
    if (double(brightOutside) > 0.02 * double(gray.size())) return {};
    if (second < 0) {
        if (auto two = touchingSheets(gray, width, height, label, first); !two.empty()) return two;
        const auto corners = sheetCorners(gray, width, height, label, first, firstArea, -1, 0.2);
        if (!corners) return {};
        return {*corners};
    }
    const auto one =
        sheetCorners(gray, width, height, label, first, firstArea, second, kMinimumSheetOfTwo);
    const auto two =
        sheetCorners(gray, width, height, label, second, secondArea, first, kMinimumSheetOfTwo);
    if (!one || !two) return {};
    auto centre = [](const std::array<Point, 4>& q) {
        return (q[0].x + q[1].x + q[2].x + q[3].x) / 4;
    };
    // Side by side, not one above the other: a page's columns are read down.
    const double apart = std::abs(centre(*one) - centre(*two));
    if (apart < 0.5 * std::min(distance((*one)[0], (*one)[1]), distance((*two)[0], (*two)[1])))
        return {};
    if (centre(*one) < centre(*two)) return {*one, *two};
    return {*two, *one};
}

// The sheet whose outline `corners` were found on a copy `scale` times the size
// of the gray photo, mapped back to an upright rectangle.
std::optional<RasterImage> unwarped(const std::vector<uint8_t>& gray, int imageWidth,
                                    int imageHeight, std::array<Point, 4> corners, double scale) {
    // Back to full size, a little inside the outline so no background remains.
    Point centre{};
    for (const Point& p : corners) centre = {centre.x + p.x / 4, centre.y + p.y / 4};
    for (Point& p : corners) {
        const double length = distance(p, centre);
        const double inset = length > 0 ? std::max(0.0, length - 1.5) / length : 0;
        p = {(centre.x + (p.x - centre.x) * inset + 0.5) / scale,
             (centre.y + (p.y - centre.y) * inset + 0.5) / scale};
    }
    const int width = static_cast<int>(
        std::lround(std::max(distance(corners[0], corners[1]), distance(corners[3], corners[2]))));
    const int height = static_cast<int>(
        std::lround(std::max(distance(corners[0], corners[3]), distance(corners[1], corners[2]))));
    if (width < 100 || height < 100) return std::nullopt;

    PtaHandle rectangle(ptaCreate(4)), quadrilateral(ptaCreate(4));
    const std::array<Point, 4> target{{{0, 0},
                                       {double(width - 1), 0},
                                       {double(width - 1), double(height - 1)},
                                       {0, double(height - 1)}}};
    for (int i = 0; i < 4; ++i) {
        ptaAddPt(rectangle.get(), float(target[i].x), float(target[i].y));
        ptaAddPt(quadrilateral.get(), float(corners[i].x), float(corners[i].y));
    }
    l_float32* raw = nullptr;
    if (getProjectiveXformCoeffs(rectangle.get(), quadrilateral.get(), &raw) != 0 || !raw)
        return std::nullopt;
    std::array<double, 8> c{};
    std::copy(raw, raw + 8, c.begin());
    LEPT_FREE(raw);

    // Each pixel of the upright page, sampled bilinearly where it lies in the photo.
    RasterImage page{width, height, 1, std::vector<uint8_t>(size_t(width) * height, 255)};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double factor = 1.0 / (c[6] * x + c[7] * y + 1.0);
            const double sx = factor * (c[0] * x + c[1] * y + c[2]);
            const double sy = factor * (c[3] * x + c[4] * y + c[5]);
            const int x0 = static_cast<int>(std::floor(sx)), y0 = static_cast<int>(std::floor(sy));
            if (x0 < 0 || y0 < 0 || x0 + 1 >= imageWidth || y0 + 1 >= imageHeight) continue;
            const double fx = sx - x0, fy = sy - y0;
            const uint8_t* p = &gray[size_t(y0) * imageWidth + x0];
            const double top = p[0] * (1 - fx) + p[1] * fx;
            const double bottom = p[imageWidth] * (1 - fx) + p[imageWidth + 1] * fx;
            page.pixels[size_t(y) * width + x] =
                static_cast<uint8_t>(std::lround(top * (1 - fy) + bottom * fy));
        }

    return page;
}

// The print of a page (below mid-gray) at 1 / `factor` of its size, a pixel dark
// when any of the factor x factor it stands for is, as Leptonica's rank
// reduction for skew keeps thin strokes: one pass over the page, without a copy
// of it. Dark areas too wide and tall to be print (a shadow, the desk, a filled
// bar), which would weigh in line profiles more than the print, are left out.
PixHandle printReduced(const RasterImage& image, int factor) {
    const int width = image.width / factor, height = image.height / factor;
    PixHandle ink(pixCreate(width, height, 1));
    if (!ink) return ink;
    l_uint32* data = pixGetData(ink.get());
    const int wpl = pixGetWpl(ink.get());
    for (int y = 0; y < height * factor; ++y) {
        const uint8_t* row = image.pixels.data() + size_t(y) * image.bytesPerRow();
        l_uint32* line = data + size_t(y / factor) * wpl;
        for (int x = 0; x < width * factor; ++x) {
            const uint8_t* px = row + size_t(x) * image.channels;
            const unsigned gray =
                image.channels == 3 ? (px[0] * 77u + px[1] * 150u + px[2] * 29u) >> 8 : px[0];
            if (gray < 128) SET_DATA_BIT(line, x / factor);
        }
    }
    const int solidSide = std::max(1, kSolidInkSide / factor);
    PixHandle solid(pixOpenBrick(nullptr, ink.get(), solidSide, solidSide));
    if (!solid) return PixHandle();
    pixSubtract(ink.get(), ink.get(), solid.get());
    return ink;
}

// The median colour (or gray, in the first entry) of the pixels along a
// picture's edges.
std::array<uint8_t, 3> edgeColour(const RasterImage& image) {
    std::array<std::vector<uint8_t>, 3> values;
    auto add = [&](int x, int y) {
        const uint8_t* px =
            &image.pixels[size_t(y) * image.bytesPerRow() + size_t(x) * image.channels];
        for (int c = 0; c < image.channels; ++c) values[size_t(c)].push_back(px[c]);
    };
    for (int x = 0; x < image.width; ++x) add(x, 0), add(x, image.height - 1);
    for (int y = 1; y + 1 < image.height; ++y) add(0, y), add(image.width - 1, y);
    std::array<uint8_t, 3> colour{255, 255, 255};
    for (int c = 0; c < image.channels; ++c) {
        std::vector<uint8_t>& v = values[size_t(c)];
        std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end());
        colour[size_t(c)] = v[v.size() / 2];
    }
    return colour;
}

// How far the rows of a picture lean where they line up best, Leptonica's score
// for that angle (the sharpness of the row profile) and its confidence (that
// score against the sweep's weakest).
struct Lean {
    double degrees = 0;
    double confidence = 0;
    double score = 0;
};

// The best lean of the rows of the 1-bit `picture` within `range` degrees of
// `centre` (steps of `step`, sweep and search at Leptonica's reductions
// `sweepReduction` and `searchReduction`). The picture is first set in a taller
// one, so that the shear of the sweep, about its centre, keeps all of it.
std::optional<Lean> rowsLean(PIX* picture, double centre, double range, double step,
                             int sweepReduction, int searchReduction) {
    // Leptonica reports a best angle at the sweep's end on stderr, which stays
    // silent whoever calls first.
    static std::once_flag silenced;
    std::call_once(silenced, [] { setMsgSeverity(L_SEVERITY_NONE); });
    const double steepest = std::min(89.0, std::abs(centre) + range) * M_PI / 180.0;
    const int pad = int(std::ceil(pixGetWidth(picture) / 2.0 * std::tan(steepest))) + 1;
    PixHandle tall(pixAddBorderGeneral(picture, 0, 0, pad, pad, 0));
    l_float32 angle = 0, confidence = 0, score = 0;
    if (!tall || pixFindSkewSweepAndSearchScorePivot(
                     tall.get(), &angle, &confidence, &score, sweepReduction, searchReduction,
                     float(centre), float(range), float(step), 0.01f, L_SHEAR_ABOUT_CENTER) != 0)
        return std::nullopt;
    return Lean{angle, confidence, score};
}

// The lean of the lines of print on a page within kWideSweepDegrees either way,
// on its rows or (`down`) on its columns, whichever line up more sharply, as
// measured on its print reduced (see kWideSweepSide); nothing when the page
// shows no lines of print.
struct PrintLean {
    Lean lean;
    bool down = false;
};

std::optional<PrintLean> printLean(const RasterImage& image) {
    if (image.empty() || std::min(image.width, image.height) < 100) return std::nullopt;
    int factor = 1;
    while (factor < 8 && std::max(image.width, image.height) / (2 * factor) >= kWideSweepSide)
        factor *= 2;
    PixHandle print = printReduced(image, factor);
    PixHandle turned(print ? pixRotateOrth(print.get(), 1) : nullptr);
    if (!turned) return std::nullopt;
    const std::optional<Lean> across = rowsLean(print.get(), 0, kWideSweepDegrees, 1, 1, 1);
    const std::optional<Lean> down = rowsLean(turned.get(), 0, kWideSweepDegrees, 1, 1, 1);
    if (!across || !down) return std::nullopt;
    const bool runsDown = down->score > across->score;
    const Lean& best = runsDown ? *down : *across;
    if (best.confidence < kMinimumSkewConfidence) return std::nullopt;
    return PrintLean{best, runsDown};
}

// The typical width of a stroke of print, in pixels: the median distance, along
// sampled rows, from a step down into ink to the next step up out of it. Light
// multiplies paper and ink alike, so the steps are measured on the logarithm of
// gray and are found in shade as in light. Zero when the image shows too little
// print.
double strokeWidth(const std::vector<uint8_t>& gray, int width, int height) {
    std::array<float, 256> logs{};
    // The offset keeps the noise of dark pixels from passing for steps.
    for (int v = 0; v < 256; ++v) logs[size_t(v)] = std::log(float(v) + 8.0f);
    const int longest = std::max(4, std::min(width / 8, 200));
    std::vector<size_t> runs(size_t(longest) + 1);
    size_t count = 0;
    for (int y = 1; y + 1 < height; y += 3) {
        const uint8_t* row = &gray[size_t(y) * width];
        int fall = -1;
        float before = 0, now = logs[row[2]] - logs[row[0]];
        for (int x = 1; x + 1 < width; ++x) {
            const float next = x + 2 < width ? logs[row[x + 2]] - logs[row[x]] : 0;
            // A blurred or enlarged edge may peak twice: the stroke starts at the first.
            if (now < -kPrintEdgeStep && now <= before && now < next) {
                if (fall < 0) fall = x;
            } else if (now > kPrintEdgeStep && now >= before && now > next && fall >= 0) {
                if (x - fall <= longest) {
                    ++runs[size_t(x - fall)];
                    ++count;
                }
                fall = -1;
            }
            before = now;
            now = next;
        }
    }
    if (count < kMinimumStrokes) return 0;
    size_t seen = 0;
    for (size_t run = 0; run < runs.size(); ++run) {
        seen += runs[run];
        if (2 * seen >= count) return double(std::max<size_t>(run, 1));
    }
    return 0;
}

// The light falling on the paper, traced on a copy `factor` times smaller: each
// pixel the brightest of its block, then the print closed away.
struct LightField {
    RasterImage light;
    int factor = 1;

    // The light at pixel (x, y) of the full image, between the copy's pixels.
    double at(int x, int y) const {
        const double sx = std::clamp((x + 0.5) / factor - 0.5, 0.0, double(light.width - 1));
        const double sy = std::clamp((y + 0.5) / factor - 0.5, 0.0, double(light.height - 1));
        const int x0 = std::min(int(sx), light.width - 2), y0 = std::min(int(sy), light.height - 2);
        const double fx = sx - x0, fy = sy - y0;
        const uint8_t* p = &light.pixels[size_t(y0) * light.width + x0];
        return (p[0] * (1 - fx) + p[1] * fx) * (1 - fy) +
               (p[light.width] * (1 - fx) + p[light.width + 1] * fx) * fy;
    }
};

// The light on a page whose strokes are `stroke` pixels wide, traced on blocks
// of `block` pixels (at most), which blur a hard shadow's edge by about as much.
std::optional<LightField> lightField(const std::vector<uint8_t>& gray, int width, int height,
                                     double stroke, int block) {
    const int factor = std::clamp(block, 1, std::max(1, std::min(width, height) / 100));
    PixHandle pix = toPix(RasterImage{width, height, 1, gray});
    if (!pix) return std::nullopt;
    PixHandle small(factor > 1 ? pixScaleGrayMinMax(pix.get(), factor, factor, L_CHOOSE_MAX)
                               : pixCopy(nullptr, pix.get()));
    if (!small || pixGetWidth(small.get()) < 2 || pixGetHeight(small.get()) < 2)
        return std::nullopt;
    const int span = 2 * int(std::ceil(kLightSpanStrokes * stroke / factor / 2)) + 1;
    PixHandle closed(pixCloseGray(small.get(), span, span));
    if (!closed) return std::nullopt;
    return LightField{fromPix(closed.get()), factor};
}

// Whether the light on the page varies enough to spoil one threshold for all of
// it, and its darker part holds print on paper (a shadow): a screen's dark bar, a
// slide's band or a desk shows none, or light print that evening would erase.
bool unevenPaperLight(const std::vector<uint8_t>& gray, int width, int height, double stroke,
                      const LightField& field) {
    std::array<size_t, 256> histogram{};
    for (uint8_t v : field.light.pixels) ++histogram[v];
    const size_t total = field.light.pixels.size();
    auto percentile = [&](double share) {
        size_t seen = 0;
        for (int v = 0; v < 256; ++v) {
            seen += histogram[size_t(v)];
            if (double(seen) >= share * double(total)) return v;
        }
        return 255;
    };
    const int lit = percentile(0.98);
    if (lit < kUnevenLightRatio * std::max(percentile(0.02), 1)) return false;
    // Print is strokes: short runs of ink along a row. The rules of a form or a
    // screen, and the steps of light blurred by the traced light's blocks, make
    // long ones.
    const int longestStroke = int(std::ceil(kLongestStrokeWidths * stroke));
    const double shaded = kShadedShare * lit;
    size_t shadedInk = 0;
    std::vector<double> light(static_cast<size_t>(width));
    for (int y = 0; y < height; y += 2) {
        const uint8_t* row = &gray[size_t(y) * width];
        for (int x = 0; x < width; ++x) light[size_t(x)] = field.at(x, y);
        for (int x = 0; x < width;) {
            if (row[x] >= kInkShare * light[size_t(x)]) {
                ++x;
                continue;
            }
            int end = x;
            while (end < width && row[end] < kInkShare * light[size_t(end)]) ++end;
            if (end - x <= longestStroke && light[size_t(x)] < shaded) shadedInk += size_t(end - x);
            x = end;
        }
    }
    return double(shadedInk) >= kMinimumStrokes * stroke;
}

// The page with its light divided out: paper an even kEvenedPaper, print as dark
// against it as in full light.
RasterImage dividedByLight(const std::vector<uint8_t>& gray, int width, int height,
                           const LightField& field) {
    RasterImage out{width, height, 1, std::vector<uint8_t>(gray.size())};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const size_t i = size_t(y) * width + x;
            const double light = std::max(field.at(x, y), 1.0);
            out.pixels[i] = uint8_t(std::min(255.0, gray[i] * kEvenedPaper / light + 0.5));
        }
    return out;
}

}  // namespace

namespace PagePreprocessor {

std::optional<RasterImage> flattenedPhoto(const RasterImage& image) {
    if (image.empty() || std::min(image.width, image.height) < 200) return std::nullopt;
    const std::vector<uint8_t> gray = grayPixels(image);
    RasterImage full{image.width, image.height, 1, gray};
    PixHandle fullPix = toPix(full);
    if (!fullPix) return std::nullopt;

    const double scale =
        std::min(1.0, double(kOutlineSearchSide) / std::max(image.width, image.height));
    PixHandle smallPix(scale < 1 ? pixScaleAreaMap(fullPix.get(), float(scale), float(scale))
                                 : pixCopy(nullptr, fullPix.get()));
    if (!smallPix) return std::nullopt;
    const RasterImage small = fromPix(smallPix.get());
    const auto found = pageCorners(small.pixels, small.width, small.height);
    if (found.empty()) return std::nullopt;

    std::vector<RasterImage> sheets;
    for (const auto& corners : found) {
        std::optional<RasterImage> sheet =
            unwarped(gray, image.width, image.height, corners, scale);
        if (!sheet) return std::nullopt;
        sheets.push_back(std::move(*sheet));
    }
    // Two sheets are read one after the other: the left one above the right.
    RasterImage page = std::move(sheets[0]);
    if (sheets.size() == 2) {
        const RasterImage& right = sheets[1];
        const int width = std::max(page.width, right.width);
        RasterImage both{
            width, page.height + kSheetGap + right.height, 1,
            std::vector<uint8_t>(size_t(width) * (page.height + kSheetGap + right.height), 255)};
        for (int y = 0; y < page.height; ++y)
            std::copy_n(&page.pixels[size_t(y) * page.width], page.width,
                        &both.pixels[size_t(y) * width]);
        for (int y = 0; y < right.height; ++y)
            std::copy_n(&right.pixels[size_t(y) * right.width], right.width,
                        &both.pixels[size_t(page.height + kSheetGap + y) * width]);
        page = std::move(both);
    }

    // Light falling unevenly across the sheet: divide out the background.
    PixHandle flat = toPix(page);
    PixHandle normalized(flat ? pixBackgroundNormSimple(flat.get(), nullptr, nullptr) : nullptr);
    if (!normalized) return page;
    return fromPix(normalized.get());
}

std::optional<RasterImage> deskewed(const RasterImage& image) {
    if (image.empty() || std::min(image.width, image.height) < 100) return std::nullopt;
    PixHandle pix = toPix(image);
    if (!pix) return std::nullopt;
    PixHandle binary(pixConvertTo1(pix.get(), 128));
    if (!binary) return std::nullopt;
    l_float32 angle = 0, confidence = 0;
    // Leptonica's own reductions and steps, over the narrow sweep.
    if (pixFindSkewSweepAndSearch(binary.get(), &angle, &confidence, 4, 2, float(kSkewSweepDegrees),
                                  1.0f, 0.01f) != 0)
        return std::nullopt;
    if (confidence < kMinimumSkewConfidence) {
        // No lines within the narrow sweep: the wide one finds them on the print,
        // to a degree or so, and they are found again on the page at full size.
        const std::optional<PrintLean> wide = printLean(image);
        if (!wide) return std::nullopt;
        PixHandle upright(wide->down ? pixRotateOrth(binary.get(), 1) : nullptr);
        const std::optional<Lean> fine = rowsLean(wide->down ? upright.get() : binary.get(),
                                                  wide->lean.degrees, kRefineDegrees, 0.5, 4, 2);
        angle = float(fine && fine->confidence > 0 ? fine->degrees : wide->lean.degrees);
    }
    if (std::abs(angle) < kMinimumSkewDegrees) return std::nullopt;
    // The picture grows so that the corners of the page stay in it.
    const float radians = float(angle * M_PI / 180.0);
    PixHandle level(pixRotate(pix.get(), radians, L_ROTATE_AREA_MAP, L_BRING_IN_WHITE, image.width,
                              image.height));
    if (!level) return std::nullopt;
    RasterImage out = fromPix(level.get());
    // What the turn brings in takes the colour of the picture's edges: white
    // round a scan, the desk round a photographed sheet, whose outline then
    // still shows on a darker desk.
    PixHandle inside(pixCreate(image.width, image.height, 1));
    if (!inside) return out;
    pixSetAll(inside.get());
    PixHandle turnedInside(pixRotate(inside.get(), radians, L_ROTATE_SAMPLING, L_BRING_IN_WHITE,
                                     image.width, image.height));
    if (!turnedInside || pixGetWidth(turnedInside.get()) != out.width ||
        pixGetHeight(turnedInside.get()) != out.height)
        return out;
    const std::array<uint8_t, 3> edge = edgeColour(image);
    const l_uint32* mask = pixGetData(turnedInside.get());
    const int wpl = pixGetWpl(turnedInside.get());
    for (int y = 0; y < out.height; ++y) {
        const l_uint32* row = mask + size_t(y) * wpl;
        uint8_t* px = out.pixels.data() + size_t(y) * out.bytesPerRow();
        for (int x = 0; x < out.width; ++x, px += out.channels)
            if (!GET_DATA_BIT(row, x)) std::copy_n(edge.begin(), out.channels, px);
    }
    return out;
}

std::optional<RasterImage> evened(const RasterImage& image) {
    if (image.empty() || std::min(image.width, image.height) < 100) return std::nullopt;
    const std::vector<uint8_t> gray = grayPixels(image);
    const double stroke = strokeWidth(gray, image.width, image.height);
    if (stroke <= 0) return std::nullopt;
    // Blocks of about a stroke tell whether the light is uneven; the light divided
    // out is traced pixel by pixel, so that a hard shadow's edge stays sharp.
    const std::optional<LightField> coarse =
        lightField(gray, image.width, image.height, stroke, int(stroke));
    if (!coarse || !unevenPaperLight(gray, image.width, image.height, stroke, *coarse))
        return std::nullopt;
    const std::optional<LightField> fine = lightField(gray, image.width, image.height, stroke, 1);
    if (!fine) return std::nullopt;
    return dividedByLight(gray, image.width, image.height, *fine);
}

bool linesRunDown(const RasterImage& image) {
    if (image.empty() || std::min(image.width, image.height) < 100) return false;
    // At a quarter of the size.
    PixHandle ink = printReduced(image, 4);
    if (!ink) return false;
    PixHandle turned(pixRotateOrth(ink.get(), 1));
    if (!turned) return false;
    // The sharpness of a profile at its best angle: Leptonica's differential
    // square sum of the row sums.
    auto sharpness = [](PIX* page) {
        l_float32 angle = 0, confidence = 0, score = 0;
        if (pixFindSkewSweepAndSearchScore(page, &angle, &confidence, &score, 1, 1, 0.0f,
                                           float(kSkewSweepDegrees), 1.0f, 0.5f) != 0)
            return 0.0;
        return double(score);
    };
    const double across = sharpness(ink.get());
    const double down = sharpness(turned.get());
    return down > 0 && down > kLinesRunDownRatio * across;
}

bool showsLinesOfPrint(const RasterImage& image) {
    return printLean(image).has_value();
}

RasterImage turned(const RasterImage& image, int clockwiseDegrees) {
    const int turns = ((clockwiseDegrees / 90) % 4 + 4) % 4;
    if (turns == 0) return image;
    const bool quarter = turns % 2 == 1;
    RasterImage out{quarter ? image.height : image.width, quarter ? image.width : image.height,
                    image.channels, std::vector<uint8_t>(image.pixels.size())};
    const int c = image.channels;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            int tx = x, ty = y;
            if (turns == 1) tx = image.height - 1 - y, ty = x;
            if (turns == 2) tx = image.width - 1 - x, ty = image.height - 1 - y;
            if (turns == 3) tx = y, ty = image.width - 1 - x;
            std::copy_n(&image.pixels[(size_t(y) * image.width + x) * c], c,
                        &out.pixels[(size_t(ty) * out.width + tx) * c]);
        }
    return out;
}

}  // namespace PagePreprocessor
