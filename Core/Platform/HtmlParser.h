#pragma once

#include <memory>
#include <optional>
#include <string_view>

struct _xmlDoc;
struct _xmlNode;

// HTML parsed into a tree, over libxml2. The parser repairs malformed markup,
// never touches the network, reports nothing, and reads its input as UTF-8 no
// matter what the document declares about its own encoding. NUL characters are
// dropped.
namespace HtmlParser {

// One node of a parsed document; valid while its Document lives. A default
// Node is "no node".
class Node {
  public:
    enum class Kind { element, text, other };

    Node() = default;
    explicit operator bool() const { return node_ != nullptr; }

    Kind kind() const;
    // An element's name without any prefix ("p" for "o:p"), as the parser
    // stored it; empty for other nodes.
    std::string_view localName() const;
    // A text node's characters, references already resolved; empty otherwise.
    std::string_view text() const;

    Node firstChild() const;
    Node lastChild() const;
    Node previousSibling() const;
    Node nextSibling() const;

  private:
    friend class Document;
    explicit Node(_xmlNode* node) : node_(node) {}
    _xmlNode* node_ = nullptr;
};

class Document {
  public:
    // Nothing when the text cannot be made into a document at all.
    static std::optional<Document> parse(std::string_view utf8);

    // The root element, or no node.
    Node root() const;

  private:
    struct Free {
        void operator()(_xmlDoc* doc) const;
    };
    explicit Document(_xmlDoc* doc) : doc_(doc) {}
    std::unique_ptr<_xmlDoc, Free> doc_;
};

// Nesting deeper than this stops the parser; what came before stays in the tree.
// Bounds the parser's own work per end tag, which grows with the depth.
inline constexpr unsigned kMaximumDepth = 1024;

}  // namespace HtmlParser
