#pragma once

// Any thread: each parse has its own parser; the handler runs on the calling thread.

#include <cstddef>
#include <optional>
#include <string_view>

// Event parsing of XML over expat. Names arrive exactly as written (no namespace
// processing), references are replaced in text, no external entity is ever
// loaded and entity expansion stays within expat's amplification bounds.
// Damaged markup costs only the construct it breaks: the parse goes on after it
// (see parse).
namespace XmlEvents {

// The deepest nesting of elements reported. expat keeps about 150 bytes for each
// open element, so a part of nothing but start tags would hold hundreds of
// megabytes; no document a person writes nests a hundredth as deep. The text of
// deeper elements still arrives, as the text of the element at this depth.
inline constexpr size_t kMaximumDepth = 4096;

// `name` without its prefix: "w:p" and "p" both give "p". Producers choose
// prefixes freely, so handlers compare these.
std::string_view localName(std::string_view name);

// The attributes of one start tag, as expat hands them over.
class Attributes {
  public:
    explicit Attributes(const char** pairs) : pairs_(pairs) {}
    // The value of the attribute named exactly `name`, if present.
    std::optional<std::string_view> find(std::string_view name) const;
    // The value of the first attribute whose local name is `name` ("r:id" for "id").
    std::optional<std::string_view> findLocal(std::string_view name) const;
    // The same among prefixed attributes only: "r:id" where "id" is there too.
    std::optional<std::string_view> findPrefixed(std::string_view name) const;

  private:
    const char** pairs_;
};

// Receives the events of one parse, in document order, on the calling thread.
// Must not throw: expat calls these through C frames that cannot unwind. A
// handler that must give up calls stop() and keeps its reason.
class Handler {
  public:
    virtual ~Handler() = default;
    virtual void startElement(std::string_view, const Attributes&) {}
    virtual void endElement(std::string_view) {}
    // One chunk of text; the text of one element may arrive in several chunks.
    virtual void characters(std::string_view) {}

    // Asks the parse to end after the current event: no further events arrive.
    void stop() { stopped_ = true; }
    bool stopped() const { return stopped_; }

  private:
    bool stopped_ = false;
};

// expat copies what it is given into a buffer of its own: the input goes to it
// in pieces of this size, which keeps that buffer small and warm instead of a
// second copy of the whole input.
inline constexpr size_t kParsePiece = size_t{64} << 10;

// Parses `utf8` (always read as UTF-8, whatever the document declares) until its
// end or the handler's stop. Events stay balanced and in document order across
// damage: a malformed start tag is read for its name and the attributes that
// can be told apart ("<w:i/ >" as "<w:i/>"); an end tag closes the element it
// names when that is open (with those inside it) and is dropped otherwise; a
// reference to an unknown entity and a character no document may hold (NUL
// included) are dropped; a lone '&' or '<' is text; a broken comment or
// declaration is skipped. Elements deeper than kMaximumDepth give no events,
// their text arrives as that of the element they are in. Recovery costs at
// most a few times the reading of the input; past that, or inside a construct
// the input ends in, the parse ends there.
// False when anything was damaged or flattened; events delivered stand either way.
bool parse(std::string_view utf8, Handler& handler);

}  // namespace XmlEvents
