#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

// The names of a closed enum whose cases run from 0 in declaration order, one
// name per case in that order: one table gives both directions.
template <class Enum, size_t N>
struct EnumNames {
    std::array<const char*, N> names;

    const char* name(Enum value) const { return names[static_cast<size_t>(value)]; }

    std::optional<Enum> find(std::string_view text) const {
        for (size_t i = 0; i < N; ++i)
            if (text == names[i]) return static_cast<Enum>(i);
        return std::nullopt;
    }
};
