#pragma once

// Any thread.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// A 128-bit identifier. Reads the 36-character text form in either letter case
// and writes it upper-case.
struct Uuid {
    std::array<uint8_t, 16> bytes{};

    static std::optional<Uuid> parse(std::string_view text);
    static Uuid random();
    std::string string() const;

    bool operator==(const Uuid&) const = default;
};
