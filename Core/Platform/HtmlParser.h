#pragma once

// Any thread: each parse has its own parser; the handler runs on the calling thread.

#include <string_view>

// HTML read as a stream of events, over libxml2. The parser repairs malformed
// markup (closing, opening and moving elements as its tree would hold them),
// never touches the network, reports nothing, and reads its input as UTF-8 no
// matter what the document declares about its own encoding. No tree is built:
// a page costs a few copies of its text, not a node per tag.
namespace HtmlParser {

// Receives the document's elements and text in document order. Each call returns
// false to stop the parse. Must not throw: libxml2's SAX callbacks call these
// through C frames that cannot unwind.
class Handler {
  public:
    virtual ~Handler() = default;
    // `localName`: the element's name without any prefix ("p" for "o:p").
    virtual bool startElement(std::string_view localName) = 0;
    virtual bool endElement(std::string_view localName) = 0;
    // Characters of a text node, references already resolved; one node may
    // arrive in several pieces. White space between elements is text too.
    virtual bool text(std::string_view characters) = 0;
};

// Parses `utf8` and calls `handler` for everything inside its elements.
// NUL characters are dropped. False when the text cannot be parsed at all.
bool parse(std::string_view utf8, Handler& handler);

// Nesting this deep ends the parser's tree: the elements still open end there
// and a new parser reads on from that point, so no text is lost. The parser's
// own work per end tag grows with the depth (a stray end tag is looked for in
// every open element), so the bound is what keeps a page of deep tags and
// stray end tags linear; real pages stay well inside it.
inline constexpr int kMaximumDepth = 256;

}  // namespace HtmlParser
