#include "Core/Platform/HtmlParser.h"

#include <libxml/HTMLparser.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlIO.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "Core/Platform/Owned.h"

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

// Passes the events on, tracking the open elements. Content after the root
// element has closed is passed on too (the parser opens a new root around it):
// browsers show it, so readers see it.
struct Session {
    Handler& handler;
    xmlParserCtxtPtr context = nullptr;
    std::string_view segment;       // the input this parser reads
    size_t fed = 0;                 // bytes of it handed to the parser
    std::vector<std::string> open;  // names passed to startElement, not yet ended
    // Elements open when an earlier parser stopped at the depth bound, outermost
    // first: this parser never saw them open, so their end tags reach it as
    // stray ones, and end them here.
    std::vector<std::string> carried;
    // How many of each name `carried` holds: a stray end tag for none of them
    // costs no search, so a page of stray end tags stays linear.
    std::unordered_map<std::string, size_t> carriedNames;
    bool stopped = false;         // the handler asked to stop
    std::optional<size_t> cutAt;  // offset in the segment where nesting reached the bound

    void stopUnless(bool go) {
        if (go) return;
        stopped = true;
        xmlStopParser(context);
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
    s.open.emplace_back(localName(name));
    s.stopUnless(s.handler.startElement(s.open.back()));
    if (s.stopped || s.open.size() < static_cast<size_t>(kMaximumDepth)) return;
    // What follows these is text up to their end tag, never markup: a parser
    // starting inside one would read it as markup. The next element cuts instead.
    static constexpr std::string_view kRawText[] = {"script",  "style",    "textarea",
                                                    "title",   "xmp",      "iframe",
                                                    "noembed", "noframes", "plaintext"};
    for (std::string_view raw : kRawText)
        if (s.open.back() == raw) return;
    // Deep enough: this parser stops here and a new one reads on from this
    // point, so nothing after it is lost. The parser is at the tag's end or,
    // for an element it implied, at the tag that implied it.
    // What the parser holds but has not read yet ends at the last byte fed.
    const xmlParserInputPtr input = s.context->input;
    const auto unread = static_cast<size_t>(input->end - input->cur);
    if (unread < s.fed) s.cutAt = s.fed - unread;
    xmlStopParser(s.context);
}

void onEnd(void* context, const xmlChar* name) {
    Session& s = sessionOf(context);
    // A parser stopped at the depth bound closes what it holds as it winds
    // down; those elements go on past the cut.
    if (s.open.empty() || s.cutAt) return;
    s.open.pop_back();
    s.stopUnless(s.handler.endElement(localName(name)));
}

void onText(void* context, const xmlChar* characters, int length) {
    Session& s = sessionOf(context);
    if (s.open.empty() || length <= 0) return;
    s.stopUnless(s.handler.text(
        std::string_view(reinterpret_cast<const char*>(characters), static_cast<size_t>(length))));
}

// An end tag the parser has no open element for: one carried over a restart
// ends there (with those carried inside it), as it would have had the parser
// seen it open. Everything else the parser reports is dropped.
void onError(void* session, xmlErrorPtr error) {
    if (!error || error->code != XML_ERR_TAG_NAME_MISMATCH || !error->str1) return;
    Session& s = *static_cast<Session*>(session);
    if (s.stopped || s.carried.empty()) return;
    const std::string name(localName(reinterpret_cast<const xmlChar*>(error->str1)));
    auto count = s.carriedNames.find(name);
    if (count == s.carriedNames.end() || count->second == 0) return;
    // Each carried element is ended once, so the searches add up to their number.
    while (!s.carried.empty() && !s.stopped) {
        std::string ended = std::move(s.carried.back());
        s.carried.pop_back();
        --s.carriedNames[ended];
        s.stopUnless(s.handler.endElement(ended));
        if (ended == name) break;
    }
}

// The parser pulls its input through this, a few kilobytes at a time: a
// parser that starts part way into the page copies only what it reads.
int readInput(void* context, char* buffer, int length) {
    Session& s = *static_cast<Session*>(context);
    size_t n = std::min(static_cast<size_t>(std::max(length, 0)), s.segment.size() - s.fed);
    std::memcpy(buffer, s.segment.data() + s.fed, n);
    s.fed += n;
    return static_cast<int>(n);
}

// Parses `input` from its start until its end or a cut, passing the events to
// the session; on a cut, `session.cutAt` is the offset where the next parser
// must begin. The first parser reads the page from memory; those after a cut
// pull what they read, so a restart never copies the rest of the page.
bool parseSegment(std::string_view input, Session& session, bool first) {
    session.segment = input;
    session.fed = 0;
    session.cutAt.reset();
    Owned<htmlParserCtxt, htmlFreeParserCtxt> context;
    if (first) {
        // The whole page in one buffer, the parser's fastest way.
        if (input.size() > static_cast<size_t>(INT_MAX)) return false;
        context.reset(htmlCreateMemoryParserCtxt(input.data(), static_cast<int>(input.size())));
        if (!context) return false;
        session.fed = input.size();
    } else {
        context.reset(htmlNewParserCtxt());
        if (!context) return false;
        Owned<xmlParserInputBuffer, xmlFreeParserInputBuffer> buffer(
            xmlParserInputBufferCreateIO(readInput, nullptr, &session, XML_CHAR_ENCODING_NONE));
        xmlParserInputPtr stream =
            buffer ? xmlNewIOInputStream(context.get(), buffer.get(), XML_CHAR_ENCODING_NONE)
                   : nullptr;
        if (!stream) return false;
        buffer.release();  // the stream owns it now
        inputPush(context.get(), stream);
    }
    htmlCtxtUseOptions(context.get(), kOptions);
    session.context = context.get();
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
    // The parser's errors go to the thread's handler, this parse's while it runs.
    xmlSetStructuredErrorFunc(&session, onError);
    htmlParseDocument(context.get());
    xmlSetStructuredErrorFunc(nullptr, ignoreError);
    if (context->myDoc) xmlFreeDoc(context->myDoc);
    context->myDoc = nullptr;
    context.reset();
    session.context = nullptr;
    return true;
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
    Session session{.handler = handler,
                    .segment = {},
                    .open = {},
                    .carried = {},
                    .carriedNames = {},
                    .cutAt = {}};
    std::string_view rest = input;
    if (!parseSegment(rest, session, true)) return false;
    while (session.cutAt && !session.stopped) {
        // What follows is read by a parser that starts with nothing open; the
        // elements still open stay open for the handler until their end tags.
        for (std::string& name : session.open) {
            ++session.carriedNames[name];
            session.carried.push_back(std::move(name));
        }
        session.open.clear();
        rest.remove_prefix(*session.cutAt);
        if (rest.starts_with("/>"))
            rest.remove_prefix(2);
        else if (rest.starts_with(">"))
            rest.remove_prefix(1);
        if (rest.empty() || !parseSegment(rest, session, false)) break;
    }
    // Whatever the document left open ends with it.
    for (auto* stack : {&session.open, &session.carried}) {
        while (!stack->empty() && !session.stopped) {
            std::string name = std::move(stack->back());
            stack->pop_back();
            session.stopped = !handler.endElement(name);
        }
    }
    return true;
}

}  // namespace HtmlParser
