#include "Core/Services/BudgetedText.h"

#include <algorithm>

#include "Core/Platform/Unicode.h"
#include "Core/Services/LocalOCRWorkerWireLimits.h"

namespace {
constexpr uint64_t kLineBytes = LocalOCRWorkerWire::maximumMessageBytes;
constexpr uint64_t kWindowBytes = LocalOCRWorkerWire::mostReadTextBytes;
}  // namespace

BudgetedText::BudgetedText(int64_t limit, int64_t skipped)
    : limit_(static_cast<uint64_t>(std::max<int64_t>(limit, 0))),
      mostBytes_(skipped > 0 ? kWindowBytes : kLineBytes),
      nextCheck_(std::min(limit_, mostBytes_) + 1) {}

// Counts on from the start of the last character counted (a boundary that stays
// one whatever follows), so each byte is counted about once.
void BudgetedText::check() {
    if (full_) return;
    if (text_.size() > mostBytes_) {
        full_ = true;
        return;
    }
    std::string_view tail = std::string_view(text_).substr(settledBytes_);
    uint64_t wanted = limit_ + 1 - settledCount_;
    auto count = static_cast<uint64_t>(Unicode::countCharacters(
        tail, static_cast<int64_t>(std::min<uint64_t>(wanted, INT64_MAX))));
    // More than `limit` characters: the boundary after the limit-th one lies
    // between two characters that are both here, so it is final.
    if (count >= wanted) {
        full_ = true;
        return;
    }
    if (count > 1) {
        if (auto cut = Unicode::cutAfterCharacters(tail, static_cast<int64_t>(count - 1))) {
            settledBytes_ += *cut;
            settledCount_ += count - 1;
        }
    }
    // Each character takes a byte at least; and the open last character is
    // counted again only once the text has grown by as much.
    uint64_t needed = wanted - count;
    uint64_t open = text_.size() - settledBytes_;
    nextCheck_ = std::min<uint64_t>(text_.size() + std::max(needed, open), mostBytes_ + 1);
}

BudgetedText::Taken BudgetedText::take() {
    Taken taken{std::move(text_), full_};
    text_.clear();
    auto cut = Unicode::cutAfterCharacters(
        taken.text, static_cast<int64_t>(std::min<uint64_t>(limit_, INT64_MAX)));
    if (cut) {
        taken.text.resize(*cut);
        taken.cut = true;
    }
    return taken;
}
