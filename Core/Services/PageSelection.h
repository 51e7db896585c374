#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Which pages of a PDF to read, written as the parent and the user write it:
// 1-based page numbers and ranges, ascending and apart, joined by commas, such
// as "3-7,10" or "5-" (page 5 to the last). No ranges: every page.
struct PageSelection {
    static constexpr int64_t kLastPage = std::numeric_limits<int64_t>::max();

    struct Range {
        int64_t first = 1;
        int64_t last = kLastPage;
        bool operator==(const Range&) const = default;
    };
    std::vector<Range> ranges;  // empty: every page

    // Nothing for text that breaks the rules: an empty item, a page 0, a number
    // out of range, a range that ends before it starts, ranges out of order or
    // overlapping, any character besides digits, '-' and ','.
    static std::optional<PageSelection> parse(std::string_view text);
    // The selection written back in the same form; empty for every page.
    std::string text() const;
    // The pages listed, one range per run of neighbours.
    static PageSelection ofPages(const std::vector<int64_t>& pages);

    bool everyPage() const { return ranges.empty(); }
    bool operator==(const PageSelection&) const = default;
};

// The selected pages of a document of `pageCount` pages, in order.
class PageWalk {
  public:
    PageWalk(const PageSelection& selection, int64_t pageCount);

    // The next selected page number (1-based); nothing once none is left.
    std::optional<int64_t> next();
    // Whether a selected page is left in the document.
    bool pagesLeft() const;

  private:
    const PageSelection& selection_;
    int64_t pageCount_;
    size_t range_ = 0;
    int64_t page_ = 0;  // the last page given, 0 before the first
};
