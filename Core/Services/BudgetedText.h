#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

// The text of a reader as it is built, under a limit of user-perceived characters.
// Full once nothing appended later can change its first `limit` characters (it
// holds more than that), or once it is longer than any answer line can carry:
// a reader stops taking text there. A text whose first characters are left out
// after (a window further in) may grow to mostReadTextBytes instead. Counting is lazy, so each byte
// is counted about once however small the pieces.
class BudgetedText {
  public:
    // A limit below 0 counts as 0. `skipped`: how many of the first characters
    // the caller leaves out (textOffset); the limit counts them too.
    explicit BudgetedText(int64_t limit, int64_t skipped = 0);

    void append(std::string_view piece) {
        text_.append(piece);
        if (text_.size() >= nextCheck_) check();
    }
    void append(char c) { append(std::string_view(&c, 1)); }

    bool full() const { return full_; }
    const std::string& text() const { return text_; }

    // The text as built, which may hold more than the limit.
    std::string release() { return std::move(text_); }

    // The text cut to the limit, and whether text was left out: cut here, or
    // refused once the text was full.
    struct Taken {
        std::string text;
        bool cut = false;
    };
    Taken take();

  private:
    void check();

    std::string text_;
    uint64_t limit_;
    uint64_t mostBytes_;
    uint64_t nextCheck_;
    uint64_t settledBytes_ = 0;
    uint64_t settledCount_ = 0;
    bool full_ = false;
};
