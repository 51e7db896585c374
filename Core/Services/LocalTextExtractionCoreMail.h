#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Core/Services/LocalTextExtractionCoreReaders.h"

// The reader of e-mail messages, open to the extraction code and its tests only.
namespace LocalTextExtractionCore {

// Messages attached as files (an .eml sent as a document) are read inside the
// message that carries them this many deep; messages forwarded inline are
// parts of their carrier and bounded with its parts.
inline constexpr size_t kMostAttachedMessageDepth = 8;

// The text of an e-mail message (RFC 5322 headers, MIME parts):
// - its headers "From: ", "To: ", "Cc: ", "Subject: ", "Date: ", each on a line
//   of its own when present, encoded words decoded;
// - after a blank line, its body: of alternatives the plain text, else the
//   HTML through the HTML reader, each part in the charset it declares;
// - each attachment after a blank line, under "[Attachment: name]" (or
//   "[Attachment]" without one), then its text when it is of a kind the worker
//   reads, through that kind's reader; an attached message as a message is;
//   a line "… (...)" where an attachment was too large, could not be read, or
//   a cap left something out.
// One budget for the whole message: `limits` (textCharacters for the text, the
// byte limit of each attachment's kind, pdfPages, archiveEntryBytes) and the
// bytes decoded and inflated and the processor time of a package of the
// message's size. Nothing when the bytes are no message. Throws
// DeadlineExceeded when that time or the request's deadline is spent.
std::optional<std::string> mailText(std::string bytes, const Limits& limits,
                                    const Checkpoint& checkpoint = {}, int64_t skipped = 0);

// The kind an attachment is read as, by its media type ("application/pdf",
// lower case) and, failing that, its file name's extension; nothing for a kind
// the worker does not read.
std::optional<Kind> attachmentKind(std::string_view mediaType, std::string_view fileName);

}  // namespace LocalTextExtractionCore
