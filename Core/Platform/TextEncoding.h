#pragma once

// Any thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct UConverter;

// Bytes of a file to UTF-8 text, in the encoding the file declares or, failing
// that, the one its bytes show, over ICU converters and uchardet.
namespace TextEncoding {

// Where a page names its encoding, browsers look this far.
inline constexpr size_t kDeclarationWindow = 1024;
// The detector reads this much, from the first byte outside ASCII on; more
// only costs time.
inline constexpr size_t kDetectionWindow = 64 * 1024;
// Decoding converts this many UTF-16 units at a time, each piece appended to
// the ones before it.
inline constexpr int32_t kDecodeChunk = 1 << 16;

// What the bytes may carry about their own encoding besides a byte order mark.
enum class Declarations {
    xmlOnly,  // an XML declaration at the start (plain text)
    html,     // that, or a <meta> charset in the first 1024 bytes (HTML)
};

// UTF-8 text of `bytes`, in this order of trust:
// - valid UTF-8 stays as it is, without a leading byte order mark;
// - a byte order mark (UTF-8, UTF-16 LE/BE, UTF-32 LE/BE);
// - a declaration the file makes about itself (see Declarations);
// - the detector, when it is sure and has enough to go on;
// - windows-1252, which is ISO Latin-1 wherever Latin-1 gives text.
// `cutShort`: the bytes are a prefix of the file, so an incomplete sequence at
// their end is dropped rather than decoded as an error.
std::string toUTF8(std::string bytes, Declarations declarations, bool cutShort);

// The encoding a byte order mark names, and the mark's length; nothing without one.
struct ByteOrderMark {
    const char* encoding;
    size_t length;
};
std::optional<ByteOrderMark> byteOrderMark(std::string_view bytes);

// The canonical name of the encoding the file's start declares, when a
// converter for it exists and reads ASCII as ASCII; UTF-8 and UTF-16
// declarations give nothing, as the bytes already said whether they are UTF-8.
std::optional<std::string> declaredEncoding(std::string_view bytes, Declarations declarations);

// The encoding the detector finds in kDetectionWindow bytes from the first one
// outside ASCII, only when enough of them are not ASCII for a guess to mean
// something; nothing otherwise.
std::optional<std::string> detectedEncoding(std::string_view bytes);

// `bytes` decoded from `encoding` (an ICU converter name or alias); nothing when
// no converter has that name.
std::optional<std::string> decode(std::string_view bytes, const char* encoding, bool cutShort);

// The converter name of a Windows code page that documents declare by number
// (RTF's \ansicpg, a workbook's code page); nothing for one this table does not
// hold, which includes code pages that do not read ASCII as ASCII.
const char* encodingOfCodePage(int64_t codePage);

// `bytes` in the encoding a charset label names, as mail and web pages name
// them: trimmed, in any case, a narrow label read as its wider encoding
// (iso-8859-1 as windows-1252). Nothing when no converter has that name.
std::optional<std::string> decodeLabelled(std::string_view bytes, std::string_view label);

// Bytes of one encoding to UTF-8, a piece at a time: a sequence split between
// two pieces is decoded whole. Keeps its converter open between pieces.
class Decoder {
  public:
    // Nothing when no converter has that name.
    static std::optional<Decoder> open(const char* encoding);

    // Appends the text of `bytes` to `to`. `last`: no piece follows, so an
    // incomplete sequence at the end is decoded as an error and the decoder
    // starts afresh.
    void decode(std::string_view bytes, bool last, std::string& to);

  private:
    struct Close {
        void operator()(UConverter* converter) const;
    };
    explicit Decoder(UConverter* converter) : converter_(converter) {}
    std::unique_ptr<UConverter, Close> converter_;
};

}  // namespace TextEncoding
