#include "Core/Platform/HtmlParser.h"

#include <libxml/HTMLparser.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <cstring>
#include <mutex>
#include <string>

namespace HtmlParser {
namespace {

void ignoreMessage(void*, const char*, ...) {}
void ignoreError(void*, xmlErrorPtr) {}

void prepareLibrary() {
    static std::once_flag once;
    std::call_once(once, [] {
        xmlInitParser();
        // libxml2's default (256) drops everything after a modestly deep spot, as
        // pages with many unclosed inline tags reach; no limit at all lets one
        // deep page with stray end tags cost minutes.
        xmlParserMaxDepth = kMaximumDepth;
    });
    // The error handlers are per thread in libxml2: set them on the caller's.
    xmlSetGenericErrorFunc(nullptr, ignoreMessage);
    xmlSetStructuredErrorFunc(nullptr, ignoreError);
}

constexpr int kOptions = HTML_PARSE_RECOVER | HTML_PARSE_NONET | HTML_PARSE_NOERROR |
                         HTML_PARSE_NOWARNING | HTML_PARSE_IGNORE_ENC;

}  // namespace

Node::Kind Node::kind() const {
    switch (node_->type) {
        case XML_ELEMENT_NODE:
            return Kind::element;
        case XML_TEXT_NODE:
        case XML_CDATA_SECTION_NODE:
            return Kind::text;
        default:
            return Kind::other;
    }
}

std::string_view Node::localName() const {
    if (node_->type != XML_ELEMENT_NODE || !node_->name) return {};
    std::string_view name(reinterpret_cast<const char*>(node_->name));
    size_t colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

std::string_view Node::text() const {
    if ((node_->type != XML_TEXT_NODE && node_->type != XML_CDATA_SECTION_NODE) || !node_->content)
        return {};
    return reinterpret_cast<const char*>(node_->content);
}

Node Node::firstChild() const {
    return Node(node_->children);
}
Node Node::lastChild() const {
    return Node(node_->last);
}
Node Node::previousSibling() const {
    return Node(node_->prev);
}
Node Node::nextSibling() const {
    return Node(node_->next);
}

void Document::Free::operator()(_xmlDoc* doc) const {
    xmlFreeDoc(doc);
}

std::optional<Document> Document::parse(std::string_view utf8) {
    prepareLibrary();
    // A byte order mark ahead of the text fixes the input as UTF-8, whatever
    // its first bytes look like; IGNORE_ENC keeps a <meta charset> from
    // switching the decoding part way through.
    std::string input;
    input.reserve(utf8.size() + 3);
    input.append("\xEF\xBB\xBF");
    // The parser takes a NUL between elements for the end of the input; browsers
    // drop the character, and so do we.
    for (size_t at = 0; at < utf8.size();) {
        size_t nul = utf8.find('\0', at);
        if (nul == std::string_view::npos) nul = utf8.size();
        input.append(utf8.substr(at, nul - at));
        at = nul + 1;
    }
    if (input.size() > static_cast<size_t>(INT32_MAX)) return std::nullopt;
    htmlDocPtr doc =
        htmlReadMemory(input.data(), static_cast<int>(input.size()), nullptr, nullptr, kOptions);
    if (!doc) return std::nullopt;
    return Document(doc);
}

Node Document::root() const {
    return Node(xmlDocGetRootElement(doc_.get()));
}

}  // namespace HtmlParser
