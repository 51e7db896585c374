#pragma once

// The input of the 97-2003 targets: an even first byte, then a whole compound
// file read as the worker reads it; an odd one, then a 32-bit little-endian
// length and the reader's two streams, the first of that length.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Core/Platform/Unicode.h"
#include "Core/Services/OfficeFileExtractorPackage.h"
#include "Fuzz/FuzzSupport.h"

namespace FuzzOldOffice {

struct Streams {
    std::string_view first, second;
};

// The two streams of an odd input; nothing for an even one.
inline std::optional<Streams> streams(std::string_view input) {
    if (input.empty() || (input[0] & 1) == 0) return std::nullopt;
    input.remove_prefix(1);
    const size_t length = OfficeFileExtractor::littleEndian(input, 0, 4);
    input.remove_prefix(std::min<size_t>(4, input.size()));
    const size_t cut = std::min(length, input.size());
    return Streams{input.substr(0, cut), input.substr(cut)};
}

// The package of an even input, within bounds a fuzz run can afford.
inline std::optional<OfficeFileExtractor::Package> package(std::string_view input) {
    if (input.empty()) return std::nullopt;
    OfficeFileExtractor::PackageLimits limits;
    limits.entryBytes = 4 << 20;
    limits.inflatedBytes = 16 << 20;
    try {
        return OfficeFileExtractor::Package::compoundInMemory(std::string(input.substr(1)), limits);
    } catch (const OfficeFileExtractor::UnreadablePackage&) {
        return std::nullopt;
    }
}

// What every text a reader gives must be.
inline void check(const std::optional<std::string>& text, size_t inputSize) {
    if (!text) return;
    FuzzSupport::require(!text->empty(), "no empty text");
    FuzzSupport::require(Unicode::isValidUTF8(*text), "text is UTF-8");
    // Every character comes from the input's bytes, a few bytes of UTF-8 each,
    // plus the marks, headers and line feeds the reader adds.
    FuzzSupport::require(text->size() <= 8 * inputSize + 4096, "text within the input's size");
}

}  // namespace FuzzOldOffice
