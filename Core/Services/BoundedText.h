#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "Core/Platform/Unicode.h"
#include "Core/Services/LocalOCRWorkerWireLimits.h"

namespace LocalTextExtractionCore {

// A reader's text as it is built. Full once nothing appended later can
// change its first `characters` characters, or once it is longer than any
// answer line can carry.
class BoundedText {
  public:
    explicit BoundedText(int64_t characters)
        : limit(static_cast<uint64_t>(std::max<int64_t>(characters, 0))),
          nextCheck(std::min(limit, mostBytes) + 1) {}

    std::string text;

    bool full() const { return full_; }
    void append(std::string_view piece) {
        text.append(piece);
        if (text.size() >= nextCheck) check();
    }
    void append(char c) { append(std::string_view(&c, 1)); }

  private:
    static constexpr uint64_t mostBytes = LocalOCRWorkerWire::maximumMessageBytes;

    // Counts on from the start of the last character counted (a boundary that
    // stays one whatever follows), so each byte is counted about once.
    void check() {
        if (full_) return;
        if (text.size() > mostBytes) {
            full_ = true;
            return;
        }
        std::string_view tail = std::string_view(text).substr(settledBytes);
        uint64_t wanted = limit + 1 - settledCount;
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
                settledBytes += *cut;
                settledCount += count - 1;
            }
        }
        // Each character takes a byte at least; and the open last character is
        // counted again only once the text has grown by as much.
        uint64_t needed = wanted - count;
        uint64_t open = text.size() - settledBytes;
        nextCheck = std::min<uint64_t>(text.size() + std::max(needed, open), mostBytes + 1);
    }

    uint64_t limit;
    uint64_t nextCheck;
    uint64_t settledBytes = 0;
    uint64_t settledCount = 0;
    bool full_ = false;
};

}  // namespace LocalTextExtractionCore
