#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>

// What one file may cost the worker whatever a request's limits say, one
// table for every reader. Each bound grows with the file's size: a small file
// that asks for much is hostile, a large one may hold that much.
namespace CostLimits {

// A bound of `floor`, or `perKiB` for each KiB of the file when that is more.
constexpr int64_t bySize(int64_t fileBytes, int64_t floor, int64_t perKiB) {
    // Past what the type holds, the most whole KiB it does.
    const int64_t most = std::numeric_limits<int64_t>::max() / std::max<int64_t>(perKiB, 1);
    const int64_t kib = std::min(std::max<int64_t>(fileBytes, 0) / 1024, most);
    return std::max(floor, perKiB * kib);
}
constexpr std::chrono::nanoseconds timeBySize(int64_t fileBytes, std::chrono::nanoseconds floor,
                                              std::chrono::nanoseconds perKiB) {
    return std::chrono::nanoseconds(bySize(fileBytes, floor.count(), perKiB.count()));
}

// Processor time of one recognition, its pages together (their drawing
// included): recognitionTimeFloor for a file of up to recognitionFloorKiB, and
// recognitionTimePerKiB for each KiB beyond. The worker's own start, the
// decoding and the engine's layout analysis, which no deadline stops, come on
// top: a 10 kB page lying on its side, given 10 s, took 11 to 14.5 s in all;
// given 8 s, a file of 10 kB stays under 10 s. What a page costs grows with what
// it draws, not with the file's size: a 5 kB PDF whose pages show different
// parts of one form of 6-point print took 44 s for the 50,000 characters it
// fills. Real files take far less for their size: a PDF of text recognized page
// by page about 0.2 s a KiB, a scan less (its image data is most of it), so
// only a file that draws far more than its size carries is cut short.
inline constexpr std::chrono::milliseconds recognitionTimeFloor{8000};
inline constexpr std::chrono::milliseconds recognitionTimePerKiB{1000};
inline constexpr int64_t recognitionFloorKiB = 10;

// Engines that read the pages of one recognition side by side, each on a core
// of its own, and one for each recognitionEngineKiB of the file: a small file
// of many pages costs no more memory than one engine's (a page of a scan takes
// 50 to 500 KiB). Each engine beside the first holds its models and the
// working copies of the page it reads: a ten-page scan at 300 dpi peaked at
// 68 MB with one engine and 136 MB with four reading English, 296 MB and
// 993 MB with the Latin whole-script model (Benchmarks/ScannedPdfBench.py).
// A 4096-pixel page takes up to about 200 MB more, and a thread's stack
// address space.
inline constexpr int recognitionEngines = 4;
inline constexpr int64_t recognitionEngineKiB = 16;
inline constexpr int64_t recognitionEngineBytes = int64_t{320} << 20;
inline constexpr int64_t recognitionEngineAddressSpace = int64_t{384} << 20;

// Processor time of reading one package (DOCX, XLSX, PPTX, OpenDocument,
// EPUB), every part it names together: inflating, parsing, the text. A mail
// message is bound as a package of its size, its parts decoded and its
// attachments read (packages inflated) together. A
// 300-chapter e-book takes about 0.1 s, a 64 MiB spreadsheet part about 1 s.
// It is checked between parts and while a part inflates, not inside one
// part's parse, which may pass it by that parse's cost (1 to 2 s for a part
// of 64 MiB).
inline constexpr std::chrono::milliseconds packageTimeFloor{3000};
inline constexpr std::chrono::milliseconds packageTimePerKiB{100};

// Bytes one package may inflate, its parts together (a message: decode and
// inflate, its attachments together). Text and markup shrink
// to a fifth or a tenth in a package, the plainest sheets to a fiftieth; a
// package that inflates further than this is mostly filler.
inline constexpr int64_t packageInflatedFloor = int64_t{256} << 20;
inline constexpr int64_t packageInflatedPerKiB = int64_t{64} << 10;

constexpr std::chrono::nanoseconds recognitionTimeFor(int64_t fileBytes) {
    const int64_t perKiB = std::chrono::nanoseconds(recognitionTimePerKiB).count();
    const int64_t floor = std::chrono::nanoseconds(recognitionTimeFloor).count();
    // Past what the type holds, the most whole KiB it does.
    const int64_t most = (std::numeric_limits<int64_t>::max() - floor) / perKiB;
    const int64_t beyond = std::max<int64_t>(fileBytes / 1024 - recognitionFloorKiB, 0);
    return std::chrono::nanoseconds(floor + perKiB * std::min(beyond, most));
}
constexpr std::chrono::nanoseconds packageTimeFor(int64_t fileBytes) {
    return timeBySize(fileBytes, packageTimeFloor, packageTimePerKiB);
}
constexpr int64_t packageInflatedBytesFor(int64_t fileBytes) {
    return bySize(fileBytes, packageInflatedFloor, packageInflatedPerKiB);
}

}  // namespace CostLimits
