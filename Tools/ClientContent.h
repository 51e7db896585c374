#pragma once

#include <cstddef>
#include <string>
#include <variant>

#include "Core/Services/LocalTextExtractionCore.h"

// What a file's bytes say it is, for files whose name does not say, and what a
// PDF that could not be opened asks for.
namespace ClientContent {

// The most of a package entry read to tell its kind (content types are small).
inline constexpr size_t kMostEntryBytes = 1 << 20;

// Why no kind that extract reads fits the bytes.
struct NoKind {
    std::string reason;
};

// The kind of the file at `path` whose first bytes are `head`: a PDF by its
// header, a ZIP package by the content type it declares, a compound file by
// the stream its kind's reader starts from, RTF by its opening
// group (whatever the name: word processors save RTF as .doc too), HTML by its
// first tag (past an XML declaration), binary data or an image by theirs, else
// plain text.
std::variant<LocalTextExtractionCore::Kind, NoKind> kindOf(const std::string& path,
                                                           const std::string& head);

// Whether the file at `path` is a PDF whose trailer (or cross-reference stream)
// names an encryption dictionary: one that needs a password to be read.
bool needsPassword(const std::string& path);

}  // namespace ClientContent
