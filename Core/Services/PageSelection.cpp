/*
 * Parses and writes back page selections, and walks the selected pages of a document. Parse splits
 * the text at commas, reads each item's start and optional end through pageNumber, and rejects an
 * item that starts at or before the previous range's end, so the ranges stay ascending and apart.
 * PageWalk keeps a reference to its selection, so the selection must outlive the walk.
 */
#include "Core/Services/PageSelection.h"

#include <algorithm>

namespace {

// Digits only, at least one, no larger than the largest page number.
std::optional<int64_t> pageNumber(std::string_view digits) {
    if (digits.empty()) return std::nullopt;
    int64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        const int digit = c - '0';
        // Keeps value * 10 + digit at most kLastPage - 1, so no page number can reach kLastPage,
        // which stands for the open end.
        if (value > (PageSelection::kLastPage - 1 - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    if (value < 1) return std::nullopt;
    return value;
}

}  // namespace

std::optional<PageSelection> PageSelection::parse(std::string_view text) {
    PageSelection selection;
    size_t start = 0;
    for (;;) {
        const size_t comma = std::min(text.find(',', start), text.size());
        const std::string_view item = text.substr(start, comma - start);
        Range range;
        const size_t dash = item.find('-');
        // With no dash, substr takes the whole item; an empty item fails in pageNumber.
        const std::optional<int64_t> first = pageNumber(item.substr(0, dash));
        if (!first) return std::nullopt;
        range.first = *first;
        if (dash == std::string_view::npos) {
            range.last = *first;
        } else if (dash + 1 < item.size()) {
            const std::optional<int64_t> last = pageNumber(item.substr(dash + 1));
            if (!last || *last < *first) return std::nullopt;
            range.last = *last;
        }
        if (!selection.ranges.empty() && range.first <= selection.ranges.back().last)
            return std::nullopt;
        selection.ranges.push_back(range);
        if (comma == text.size()) break;
        start = comma + 1;
    }
    return selection;
}

std::string PageSelection::text() const {
    std::string out;
    for (const Range& range : ranges) {
        if (!out.empty()) out += ',';
        out += std::to_string(range.first);
        // The open end is written back as a trailing dash, as parse reads it.
        if (range.last == kLastPage)
            out += '-';
        else if (range.last != range.first)
            out += '-' + std::to_string(range.last);
    }
    return out;
}

PageSelection PageSelection::ofPages(const std::vector<int64_t>& pages) {
    PageSelection selection;
    for (int64_t page : pages) {
        // Pages {3,4,5,9} give the ranges 3-5 and 9.
        if (!selection.ranges.empty() && selection.ranges.back().last + 1 == page)
            selection.ranges.back().last = page;
        else
            selection.ranges.push_back({page, page});
    }
    return selection;
}

// A negative count becomes 0, so the walk gives no pages.
PageWalk::PageWalk(const PageSelection& selection, int64_t pageCount)
    : selection_(selection), pageCount_(std::max<int64_t>(pageCount, 0)) {}

std::optional<int64_t> PageWalk::next() {
    if (selection_.everyPage()) {
        if (page_ >= pageCount_) return std::nullopt;
        return ++page_;
    }
    while (range_ < selection_.ranges.size()) {
        const PageSelection::Range& range = selection_.ranges[range_];
        // With ranges 3-4 and 10 and page 4 given, the candidate 5 passes range 3-4, and the next
        // range gives 10.
        const int64_t candidate = std::max(page_ + 1, range.first);
        if (candidate > pageCount_) return std::nullopt;
        if (candidate <= range.last) return page_ = candidate;
        ++range_;
    }
    return std::nullopt;
}

bool PageWalk::pagesLeft() const {
    // Calls next on a copy so this walk does not advance.
    PageWalk copy = *this;
    return copy.next().has_value();
}
