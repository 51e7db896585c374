#include "Core/Platform/HtmlParser.h"

#include <libxml/HTMLparser.h>
#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <climits>
#include <mutex>
#include <string>

namespace HtmlParser {
namespace {

void ignoreMessage(void*, const char*, ...) {}
void ignoreError(void*, xmlErrorPtr) {}

void prepareLibrary() {
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
    // The error handlers are per thread in libxml2: set them on the caller's.
    xmlSetGenericErrorFunc(nullptr, ignoreMessage);
    xmlSetStructuredErrorFunc(nullptr, ignoreError);
}

constexpr int kOptions = HTML_PARSE_RECOVER | HTML_PARSE_NONET | HTML_PARSE_NOERROR |
                         HTML_PARSE_NOWARNING | HTML_PARSE_IGNORE_ENC;

// Passes the events on, tracking depth. Content after the root element has
// closed is passed on too (the parser opens a new root around it): browsers
// show it, so readers see it.
struct Session {
    Handler& handler;
    xmlParserCtxtPtr context;
    int depth = 0;

    void stopUnless(bool go) {
        if (!go) xmlStopParser(context);
    }
};

Session& sessionOf(void* context) {
    return *static_cast<Session*>(static_cast<xmlParserCtxtPtr>(context)->_private);
}

std::string_view localName(const xmlChar* name) {
    if (!name) return {};
    std::string_view qualified(reinterpret_cast<const char*>(name));
    size_t colon = qualified.rfind(':');
    return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
}

void onStart(void* context, const xmlChar* name, const xmlChar**) {
    Session& s = sessionOf(context);
    if (++s.depth > kMaximumDepth) {
        xmlStopParser(s.context);
        return;
    }
    s.stopUnless(s.handler.startElement(localName(name)));
}

void onEnd(void* context, const xmlChar* name) {
    Session& s = sessionOf(context);
    if (s.depth == 0) return;
    --s.depth;
    s.stopUnless(s.handler.endElement(localName(name)));
}

void onText(void* context, const xmlChar* characters, int length) {
    Session& s = sessionOf(context);
    if (s.depth == 0 || length <= 0) return;
    s.stopUnless(s.handler.text(
        std::string_view(reinterpret_cast<const char*>(characters), static_cast<size_t>(length))));
}

}  // namespace

bool parse(std::string_view utf8, Handler& handler) {
    prepareLibrary();
    // A byte order mark ahead of the text fixes the input as UTF-8, whatever its
    // first bytes look like; IGNORE_ENC keeps a <meta charset> from switching
    // the decoding part way through. The parser takes a NUL between elements
    // for the end of the input; browsers drop the character, and so do we.
    std::string input;
    input.reserve(utf8.size() + 3);
    input.append("\xEF\xBB\xBF");
    for (size_t at = 0; at < utf8.size();) {
        size_t nul = utf8.find('\0', at);
        if (nul == std::string_view::npos) nul = utf8.size();
        input.append(utf8.substr(at, nul - at));
        at = nul + 1;
    }
    if (input.size() > static_cast<size_t>(INT_MAX)) return false;

    htmlParserCtxtPtr context =
        htmlCreateMemoryParserCtxt(input.data(), static_cast<int>(input.size()));
    if (!context) return false;
    htmlCtxtUseOptions(context, kOptions);
    Session session{handler, context};
    context->_private = &session;
    xmlSAXHandler* sax = context->sax;
    sax->startElement = onStart;
    sax->endElement = onEnd;
    sax->characters = onText;
    sax->cdataBlock = onText;
    // White space the parser calls ignorable is the space between two inline
    // elements: it is text.
    sax->ignorableWhitespace = onText;
    sax->comment = nullptr;
    sax->processingInstruction = nullptr;
    htmlParseDocument(context);
    if (context->myDoc) xmlFreeDoc(context->myDoc);
    context->myDoc = nullptr;
    htmlFreeParserCtxt(context);
    return true;
}

}  // namespace HtmlParser
