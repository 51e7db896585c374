#include "Core/Platform/XmlEvents.h"

#include <expat.h>

#include <algorithm>
#include <memory>

#include "Core/Platform/Owned.h"

namespace XmlEvents {

std::string_view localName(std::string_view name) {
    size_t colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

std::optional<std::string_view> Attributes::find(std::string_view name) const {
    for (const char** p = pairs_; p && p[0]; p += 2)
        if (name == p[0]) return std::string_view(p[1]);
    return std::nullopt;
}

std::optional<std::string_view> Attributes::findLocal(std::string_view name) const {
    for (const char** p = pairs_; p && p[0]; p += 2)
        if (name == localName(p[0])) return std::string_view(p[1]);
    return std::nullopt;
}

std::optional<std::string_view> Attributes::findPrefixed(std::string_view name) const {
    for (const char** p = pairs_; p && p[0]; p += 2) {
        std::string_view qualified = p[0];
        if (qualified.size() > name.size() && localName(qualified) == name)
            return std::string_view(p[1]);
    }
    return std::nullopt;
}

namespace {

using ParserPtr = Owned<XML_ParserStruct, XML_ParserFree>;

struct Session {
    Handler& handler;
    XML_Parser parser;
    size_t depth = 0;
    bool tooDeep = false;
};

// A stop takes effect before expat delivers anything more.
void afterEvent(Session& session) {
    if (session.handler.stopped()) XML_StopParser(session.parser, XML_FALSE);
}

void XMLCALL onStart(void* data, const XML_Char* name, const XML_Char** attributes) {
    auto& session = *static_cast<Session*>(data);
    if (++session.depth > kMaximumDepth) {
        session.tooDeep = true;
        XML_StopParser(session.parser, XML_FALSE);
        return;
    }
    session.handler.startElement(name, Attributes(attributes));
    afterEvent(session);
}

void XMLCALL onEnd(void* data, const XML_Char* name) {
    auto& session = *static_cast<Session*>(data);
    --session.depth;
    session.handler.endElement(name);
    afterEvent(session);
}

void XMLCALL onText(void* data, const XML_Char* text, int length) {
    auto& session = *static_cast<Session*>(data);
    session.handler.characters(std::string_view(text, static_cast<size_t>(length)));
    afterEvent(session);
}

}  // namespace

bool parse(std::string_view utf8, Handler& handler) {
    // The encoding given here overrides any declaration inside the document.
    ParserPtr parser(XML_ParserCreate("UTF-8"));
    if (!parser) return false;
    Session session{handler, parser.get()};
    XML_SetUserData(parser.get(), &session);
    XML_SetElementHandler(parser.get(), onStart, onEnd);
    XML_SetCharacterDataHandler(parser.get(), onText);
    // expat reads nothing by itself: without an external-entity handler, references
    // to external entities (and the external DTD subset) are skipped, never loaded.
    XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);

    // No XML document holds a NUL, so reading stops at the first one, as it would
    // for any other character that may not appear. Cutting it off also keeps expat
    // from taking a NUL-interleaved start ("<\0?\0") as UTF-16 despite the encoding
    // given above.
    bool whole = true;
    if (size_t nul = utf8.find('\0'); nul != std::string_view::npos) {
        utf8 = utf8.substr(0, nul);
        whole = false;
    }

    do {
        if (handler.stopped()) return true;
        size_t n = std::min(utf8.size(), kParsePiece);
        bool last = n == utf8.size();
        if (XML_Parse(parser.get(), utf8.data(), static_cast<int>(n), last) != XML_STATUS_OK)
            return handler.stopped() && !session.tooDeep;
        utf8.remove_prefix(n);
    } while (!utf8.empty());
    return whole;
}

}  // namespace XmlEvents
