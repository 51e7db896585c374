#pragma once

// Any thread; one Message is used by one thread at a time.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// E-mail messages (RFC 5322 headers, MIME parts) read from memory, over GMime:
// the headers people search, decoded from their encoded words, and the tree of
// parts, whose contents are decoded from their transfer encodings on demand, a
// piece at a time. Charsets are left to the caller, which knows its decoders.
namespace MimeMessage {

// The headers of one message as a reader shows them: encoded words decoded, each
// address as "Name <address>" (groups as "Name: members;"), joined by ", ";
// white space folded; the date as written. Empty when the message has none.
struct Headers {
    std::string from, to, cc, subject, date;
};

// How much of a message one parse builds. The library builds every part and
// header it meets, whatever their number: a million empty parts in 5 MB take it
// 30 s and 1.3 GB, a million short headers in 4 MB 9 s and 500 MB. So a message
// is cut before the line that would begin a part past `delimiterLines` (every
// line starting "--" counts, as any may be a boundary), and the parse stops at
// the header past `headers`. Parts nested deeper than `depth`, and parts past
// `parts` in document order, are left out of the tree.
struct Bounds {
    size_t delimiterLines = 10'000;
    size_t headers = 50'000;
    size_t parts = 1'000;
    size_t depth = 32;
};

// Address headers nest groups ("a: b: c: ...;") in recursion the library does
// not bound; past this many colons in one such header the rest are read as
// spaces. A group inside a group is already no address any standard allows.
inline constexpr size_t kMostAddressColons = 64;

enum class Shape : uint8_t {
    leaf,       // content of its own
    multipart,  // `children`: its parts, in order
    message,    // an attached message: `headers`, and its body as the one child
};

struct Part {
    Shape shape = Shape::leaf;
    std::string mediaType;         // "text/plain": type and subtype, lower case
    std::string charset;           // the charset parameter as written; empty when none
    std::string fileName;          // decoded; empty when none
    bool attachment = false;       // its disposition is "attachment"
    size_t depth = 0;              // 0 for the message's own body
    std::vector<size_t> children;  // indexes into Message::parts()
    Headers headers;               // Shape::message only
};

// A part's content, its transfer encoding undone.
struct Content {
    std::string bytes;
    bool complete = true;  // false: cut at the bound asked for
};

class Message {
  public:
    // Nothing when the bytes hold no message: no header the library can read
    // at their start. `checkpoint` runs as headers are read and may throw to
    // stop: the parse stops at once and the exception comes out of here.
    static std::optional<Message> parse(std::string bytes, const Bounds& bounds = {},
                                        const std::function<void()>& checkpoint = {});

    Message(Message&&) noexcept;
    Message& operator=(Message&&) noexcept;
    ~Message();

    const Headers& headers() const { return headers_; }
    // Every part kept, in document order; parts()[0] is the message's body.
    const std::vector<Part>& parts() const { return parts_; }
    // False when a bound left parts, headers or lines of the message out.
    bool complete() const { return complete_; }

    // The content of leaf `part`, at most `most` bytes of it, decoded a piece at
    // a time with `betweenPieces` run before each (it may throw to stop).
    // Empty for a part that is no leaf.
    Content content(size_t part, int64_t most,
                    const std::function<void()>& betweenPieces = {}) const;

  private:
    struct Library;
    Message();
    std::unique_ptr<Library> library_;
    Headers headers_;
    std::vector<Part> parts_;
    bool complete_ = true;
};

}  // namespace MimeMessage
