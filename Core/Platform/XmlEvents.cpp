#include "Core/Platform/XmlEvents.h"

#include <expat.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "Core/Platform/Owned.h"
#include "Core/Platform/Unicode.h"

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
constexpr size_t npos = std::string_view::npos;

// --- Reading markup leniently ------------------------------------------------
// What the recovery and the flattening need to know of text expat refused or
// never saw: where each construct ends, and the text it holds.

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool isNameStart(char c) {
    auto u = static_cast<unsigned char>(c);
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '_' || u == ':' || u >= 0x80;
}
bool isNameChar(char c) {
    return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

size_t nameEnd(std::string_view s, size_t at) {
    while (at < s.size() && isNameChar(s[at])) ++at;
    return at;
}

// One past the '>' of the tag that starts at `at`; a tag cut off by the next
// '<' ends there; npos when the input ends inside it. A quote holds '>' (as
// attribute values may) and a '<' whose quote closes before the next '>';
// any other '<' shows the quote was none: the first '>' or '<' ends the tag.
size_t tagEnd(std::string_view s, size_t at) {
    char quote = 0;
    for (size_t i = at + 1; i < s.size(); ++i) {
        char c = s[i];
        if (quote) {
            if (c == quote) quote = 0;
            if (c != '<') continue;
            size_t greater = s.find('>', i);
            if (greater != npos && s.substr(i, greater - i).find(quote) != npos) continue;
            break;
        }
        if (c == '"' || c == '\'') quote = c;
        if (c == '>') return i + 1;
        if (c == '<') return i;
    }
    size_t end = s.find_first_of("<>", at + 1);
    if (end == npos) return npos;
    return s[end] == '>' ? end + 1 : end;
}

size_t after(std::string_view s, size_t from, std::string_view close) {
    size_t found = s.find(close, from);
    return found == npos ? npos : found + close.size();
}

// One past the end of the markup construct that starts with the '<' at `at`.
size_t markupEnd(std::string_view s, size_t at) {
    std::string_view rest = s.substr(at);
    if (rest.starts_with("<!--")) return after(s, at + 4, "-->");
    if (rest.starts_with("<![CDATA[")) return after(s, at + 9, "]]>");
    if (rest.starts_with("<?")) return after(s, at + 2, "?>");
    if (rest.starts_with("<!")) {
        // A document type declaration may hold an internal subset in brackets.
        size_t close = s.find_first_of("[>", at);
        if (close != npos && s[close] == '[') return after(s, after(s, close, "]"), ">");
        return close == npos ? npos : close + 1;
    }
    return tagEnd(s, at);
}

// One past the ';' of a reference "&name;" or "&#...;" at `at`, or at + 1 for
// an '&' that starts none.
size_t referenceEnd(std::string_view s, size_t at) {
    size_t i = at + 1;
    if (i < s.size() && s[i] == '#') {
        ++i;
        bool hex = i < s.size() && s[i] == 'x';
        size_t digits = hex ? ++i : i;
        while (i < s.size() && (hex ? std::isxdigit(static_cast<unsigned char>(s[i]))
                                    : std::isdigit(static_cast<unsigned char>(s[i]))))
            ++i;
        if (i == digits) return at + 1;
    } else if (i < s.size() && isNameStart(s[i])) {
        i = nameEnd(s, i);
    } else {
        return at + 1;
    }
    return i < s.size() && s[i] == ';' ? i + 1 : at + 1;
}

bool isXmlCharacter(char32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// `raw` as expat would give it: characters no document may hold and ill-formed
// UTF-8 left out, line ends as line feeds.
std::string cleanText(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    for (size_t i = 0; i < raw.size();) {
        size_t start = i;
        char32_t c = Unicode::nextScalar(raw, i);
        if (c == '\r') {
            out += '\n';
            if (i < raw.size() && raw[i] == '\n') ++i;
        } else if (c != Unicode::kIllFormed && isXmlCharacter(c)) {
            out.append(raw.substr(start, i - start));
        }
    }
    return out;
}

// The character a reference stands for: the five predefined entities and
// character references. Other entities are known only to the document type
// expat read: nothing.
std::string referenceText(std::string_view reference) {
    std::string_view name = reference.substr(1, reference.size() - 2);
    if (name == "lt") return "<";
    if (name == "gt") return ">";
    if (name == "amp") return "&";
    if (name == "quot") return "\"";
    if (name == "apos") return "'";
    if (!name.starts_with('#')) return {};
    bool hex = name.size() > 1 && name[1] == 'x';
    char32_t code = 0;
    for (char c : name.substr(hex ? 2 : 1)) {
        int digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
        code = code * (hex ? 16 : 10) + static_cast<char32_t>(digit);
        if (code > 0x10FFFF) return {};
    }
    std::string out;
    if (isXmlCharacter(code)) Unicode::appendUTF8(out, code);
    return out;
}

// A start tag read leniently: its name, each attribute with a name once, its
// value as written (quoted or not), and whether it ended in "/>".
struct LooseTag {
    std::string_view name;
    std::vector<std::pair<std::string_view, std::string_view>> attributes;
    bool empty = false;
};

LooseTag readTag(std::string_view tag) {
    LooseTag out;
    size_t end = tag.size();
    if (tag.ends_with('>')) --end;
    size_t last = end;
    while (last > 1 && isSpace(tag[last - 1])) --last;
    out.empty = last > 1 && tag[last - 1] == '/';
    size_t at = nameEnd(tag, 1);
    out.name = tag.substr(1, at - 1);
    while (at < end) {
        if (isSpace(tag[at]) || tag[at] == '/') {
            ++at;
            continue;
        }
        size_t nameStop = nameEnd(tag, at);
        std::string_view name = tag.substr(at, nameStop - at);
        if (name.empty() || !isNameStart(name.front())) {
            at = std::max(nameStop, at + 1);
            continue;
        }
        at = nameStop;
        while (at < end && isSpace(tag[at])) ++at;
        std::string_view value;
        if (at < end && tag[at] == '=') {
            ++at;
            while (at < end && isSpace(tag[at])) ++at;
            if (at < end && (tag[at] == '"' || tag[at] == '\'')) {
                size_t close = std::min(tag.find(tag[at], at + 1), end);
                value = tag.substr(at + 1, close - at - 1);
                at = std::min(close + 1, end);
            } else {
                size_t stop = at;
                while (stop < end && !isSpace(tag[stop])) ++stop;
                value = tag.substr(at, stop - at);
                at = stop;
            }
        }
        bool seen = std::any_of(out.attributes.begin(), out.attributes.end(),
                                [&](const auto& attribute) { return attribute.first == name; });
        if (!seen) out.attributes.emplace_back(name, value);
    }
    return out;
}

// A damaged start tag rebuilt from what readTag finds in it, each value quoted
// and escaped; empty when the tag has no name.
std::string repairedStartTag(std::string_view tag) {
    LooseTag read = readTag(tag);
    if (read.name.empty()) return {};
    std::string out = "<" + std::string(read.name);
    for (const auto& [name, value] : read.attributes) {
        out += ' ';
        out += name;
        out += "=\"";
        for (size_t i = 0; i < value.size(); ++i) {
            char c = value[i];
            if (c == '<') {
                out += "&lt;";
            } else if (c == '"') {
                out += "&quot;";
            } else if (c == '&' && referenceEnd(value, i) == i + 1) {
                out += "&amp;";
            } else {
                out += c;
            }
        }
        out += '"';
    }
    out += read.empty ? "/>" : ">";
    return out;
}

// An attribute value as expat gives it: references replaced, white space as spaces.
std::string attributeValue(std::string_view raw) {
    std::string out;
    for (size_t i = 0; i < raw.size();) {
        if (raw[i] == '&') {
            size_t end = referenceEnd(raw, i);
            out += end == i + 1 ? "&" : referenceText(raw.substr(i, end - i));
            i = end;
            continue;
        }
        size_t end = std::min(raw.find('&', i), raw.size());
        for (char c : cleanText(raw.substr(i, end - i))) out += c == '\n' || c == '\t' ? ' ' : c;
        i = end;
    }
    return out;
}

// --- One parse -----------------------------------------------------------------

// The name of the element a resumed parse wraps the rest of the input in, so
// that text and several elements may follow at its top level. Never reported.
constexpr std::string_view kWrapper = "_";

// A recovery starts a parser anew, which costs expat about what reading 512
// bytes does; replaying the open elements costs their bytes. A parse spends at
// most kRecoveryWorkPerByte for each byte of its input, plus kRecoveryWorkFree,
// on recoveries: a part of nothing but damage costs a few times its reading,
// and then ends. A real document part damaged in every run stays well within.
constexpr size_t kRecoveryCost = 512;
constexpr size_t kRecoveryWorkPerByte = 8;
constexpr size_t kRecoveryWorkFree = size_t{1} << 20;
// expat copies each piece before reading it. Damage often comes in runs, so a
// parser that follows some starts with pieces this small: it may not get far.
constexpr size_t kFirstPieceAfterDamage = 256;

// Where the next parser starts: the input from `at`, after `repair` (a damaged
// start tag rebuilt), both inside the elements open so far.
struct Resume {
    size_t at = 0;
    std::string repair;
};

struct Session {
    Session(std::string_view text, Handler& h) : input(text), handler(h) {}

    std::string_view input;
    Handler& handler;
    XML_Parser parser = nullptr;

    // The elements open, names as written, in one buffer.
    std::string openNames;
    std::vector<size_t> openEnds;

    // The current parser's input: `lead` bytes (replayed elements, then a repair),
    // then the input from `base`.
    size_t lead = 0;
    size_t replayedLead = 0;  // bytes of `lead` that replay open elements
    size_t base = 0;
    size_t replaying = 0;  // start tags still to come that only replay open elements
    bool wrapped = false;  // the current parser reads inside kWrapper

    // The input up to here is delivered: the end of the last text. Tags after
    // it were read too; recovery steps over them again at no cost.
    size_t lastGood = 0;
    size_t flattenAt = npos;  // a start tag deeper than the cap
    size_t fedUpTo = 0;       // the input handed to the current parser
    size_t recoveryWork = 0;
    size_t nextNul = npos;  // the first NUL at or after the base, or npos

    std::string_view top() const {
        size_t begin = openEnds.size() > 1 ? openEnds[openEnds.size() - 2] : 0;
        return std::string_view(openNames).substr(begin, openEnds.back() - begin);
    }
    void push(std::string_view name) {
        openNames.append(name);
        openEnds.push_back(openNames.size());
    }
    void pop() {
        openEnds.pop_back();
        openNames.resize(openEnds.empty() ? 0 : openEnds.back());
    }

    // The input offset of the current parser's byte `index`.
    size_t offsetOf(XML_Index index) const {
        auto i = static_cast<size_t>(std::max<XML_Index>(index, 0));
        return i < lead ? base : base + (i - lead);
    }
    void delivered() {
        XML_Index index = XML_GetCurrentByteIndex(parser);
        if (index < 0) return;
        size_t end = offsetOf(index + XML_GetCurrentByteCount(parser));
        // Text an internal entity expands to has no place in the input.
        if (end > lastGood && end <= fedUpTo) lastGood = end;
    }
    void text(std::string_view raw) {
        if (handler.stopped()) return;
        std::string clean = cleanText(raw);
        if (!clean.empty()) handler.characters(clean);
    }
};

// A stop takes effect before expat delivers anything more.
void afterEvent(Session& session) {
    if (session.handler.stopped()) XML_StopParser(session.parser, XML_FALSE);
}

void XMLCALL onStart(void* data, const XML_Char* name, const XML_Char** attributes) {
    auto& session = *static_cast<Session*>(data);
    if (session.replaying > 0) {
        --session.replaying;
        return;
    }
    if (session.openEnds.size() >= kMaximumDepth) {
        size_t at = session.offsetOf(XML_GetCurrentByteIndex(session.parser));
        // A start tag from an entity's text has no place in the input to go on from.
        session.flattenAt =
            at >= session.lastGood && at < session.fedUpTo ? at : session.input.size();
        XML_StopParser(session.parser, XML_FALSE);
        return;
    }
    session.push(name);
    session.handler.startElement(name, Attributes(attributes));
    afterEvent(session);
}

void XMLCALL onEnd(void* data, const XML_Char* name) {
    auto& session = *static_cast<Session*>(data);
    // With nothing open, the element ending is the wrapper.
    if (session.openEnds.empty()) return;
    session.pop();
    session.handler.endElement(name);
    afterEvent(session);
}

void XMLCALL onText(void* data, const XML_Char* text, int length) {
    auto& session = *static_cast<Session*>(data);
    session.delivered();
    session.handler.characters(std::string_view(text, static_cast<size_t>(length)));
    afterEvent(session);
}

void setUp(Session& session) {
    XML_Parser parser = session.parser;
    XML_SetUserData(parser, &session);
    XML_SetElementHandler(parser, onStart, onEnd);
    XML_SetCharacterDataHandler(parser, onText);
    // expat reads nothing by itself: without an external-entity handler, references
    // to external entities (and the external DTD subset) are skipped, never loaded.
    XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);
}

enum class Ended { whole, stopped, error, tooDeep };

// Runs the current parser over its lead and the input from `base`, in pieces,
// up to the end or the next NUL. No XML document holds a NUL: it counts as an
// error there, and expat never sees one (at the start it could take a
// NUL-interleaved "<\0?\0" for UTF-16 despite the encoding given).
Ended run(Session& session, std::string_view lead, size_t& errorAt) {
    auto feed = [&](std::string_view piece, bool last) {
        return XML_Parse(session.parser, piece.data(), static_cast<int>(piece.size()), last) ==
               XML_STATUS_OK;
    };
    auto failed = [&] {
        if (session.flattenAt != npos) return Ended::tooDeep;
        if (session.handler.stopped()) return Ended::stopped;
        errorAt = session.offsetOf(XML_GetCurrentByteIndex(session.parser));
        // An error inside the repaired tag is the repair's.
        if (XML_GetCurrentByteIndex(session.parser) < static_cast<XML_Index>(session.lead) &&
            session.lead > session.replayedLead)
            errorAt = npos;
        return Ended::error;
    };
    const std::string_view input = session.input;
    // The next NUL is looked for once, not by every parser.
    if (session.nextNul != npos && session.nextNul < session.base)
        session.nextNul = input.find('\0', session.base);
    size_t nul = session.nextNul;
    size_t stop = nul == npos ? input.size() : nul;
    session.fedUpTo = session.base;
    if (!lead.empty() && !feed(lead, false)) return failed();
    size_t piece = lead.empty() ? kParsePiece : kFirstPieceAfterDamage;
    for (size_t at = session.base; at < stop || (at == stop && nul == npos);) {
        if (session.handler.stopped()) return Ended::stopped;
        size_t n = std::min(stop - at, piece);
        piece = std::min(piece * 2, kParsePiece);
        bool last = nul == npos && at + n == stop;
        session.fedUpTo = at + n;
        if (!feed(input.substr(at, n), last)) return failed();
        at += n;
        if (last) return Ended::whole;
    }
    if (session.handler.stopped()) return Ended::stopped;
    errorAt = stop;
    return Ended::error;
}

// Where to go on after an error at `errorAt`: the construct that holds it costs
// what it breaks and no more. A damaged start tag is rebuilt from what it
// holds; an end tag closes the element it names if that is open (and those
// inside it), else nothing; a reference that names no known entity is dropped,
// a lone '&' or '<' is text; a character no document may hold is dropped; a
// comment, declaration or instruction is skipped whole. Nothing when the
// construct runs to the end of the input.
std::optional<Resume> recover(Session& session, size_t errorAt) {
    std::string_view s = session.input;
    // The constructs before the error were read; the one that holds it is not.
    size_t at = std::min(session.lastGood, errorAt);
    size_t end = at;
    for (;;) {
        if (at >= s.size()) return std::nullopt;
        // expat may name the byte after the one at fault: a reference (which
        // always gives an event, so it was not read) or a tag cut short by the
        // next holds an error just past its end.
        bool cutShort = false;
        if (s[at] == '<') {
            end = markupEnd(s, at);
            cutShort = end != npos && s[end - 1] != '>';
        } else if (s[at] == '&') {
            end = referenceEnd(s, at);
            cutShort = true;
        } else {
            // Only whether the text reaches past the error matters.
            end = std::min(s.substr(0, errorAt + 1).find_first_of("<&", at), errorAt + 1);
        }
        if (end == npos) return std::nullopt;
        if (end > errorAt || (cutShort && end >= errorAt) || end >= s.size()) break;
        at = end;
    }
    Resume next;
    next.at = end;
    if (s[at] == '&') {
        // "&name;" of an entity expat does not know goes; a lone '&' is text.
        if (end == at + 1) session.text("&");
    } else if (s[at] != '<') {
        // Text at the top level is only wrong for want of one element around it.
        if (!session.wrapped && session.openEnds.empty()) {
            next.at = at;
            return next;
        }
        session.text(s.substr(at, errorAt - at));
        next.at = errorAt;
        if (next.at < s.size()) Unicode::nextScalar(s, next.at);
    } else if (at + 1 < s.size() && s[at + 1] == '/') {
        std::string_view name = s.substr(at + 2, nameEnd(s, at + 2) - (at + 2));
        size_t open = session.openEnds.size();
        while (open > 0) {
            size_t begin = open > 1 ? session.openEnds[open - 2] : 0;
            if (std::string_view(session.openNames)
                    .substr(begin, session.openEnds[open - 1] - begin) == name)
                break;
            --open;
        }
        if (!name.empty() && open > 0) {
            while (session.openEnds.size() >= open && !session.handler.stopped()) {
                std::string closing(session.top());
                session.pop();
                session.handler.endElement(closing);
            }
        }
    } else if (at + 1 < s.size() && isNameStart(s[at + 1])) {
        next.repair = repairedStartTag(s.substr(at, end - at));
    } else if (at + 1 < s.size() && s[at + 1] != '!' && s[at + 1] != '?') {
        // Not markup at all: a '<' in the text.
        session.text("<");
        next.at = at + 1;
    }
    return next;
}

// Reads the element whose start tag is at `at`, and everything inside it, as
// one level: each element in it is reported as if it were a child of the
// element that holds the first, ending where the next one starts if not
// before, so that no handler sees deeper nesting than kMaximumDepth + 1. Text
// arrives as it comes. Where the end tag of the element that holds it starts,
// or npos when the input ends first.
size_t flatten(Session& session, size_t at) {
    std::string_view s = session.input;
    Handler& handler = session.handler;
    size_t level = 0;
    std::string open;  // the flattened element open now, if any
    auto close = [&] {
        if (open.empty() || handler.stopped()) return;
        handler.endElement(open);
        open.clear();
    };
    while (at < s.size() && !handler.stopped()) {
        size_t end;
        if (s[at] == '<') {
            end = markupEnd(s, at);
            if (end == npos) return npos;
            std::string_view markup = s.substr(at, end - at);
            if (markup.starts_with("</")) {
                close();
                if (level == 0) return handler.stopped() ? npos : at;
                --level;
            } else if (markup.starts_with("<![CDATA[")) {
                session.text(markup.substr(9, markup.size() - 12));
            } else if (markup.size() > 1 && isNameStart(markup[1])) {
                close();
                LooseTag tag = readTag(markup);
                std::vector<std::string> values;
                for (const auto& attribute : tag.attributes)
                    values.push_back(attributeValue(attribute.second));
                std::vector<const char*> pairs;
                std::vector<std::string> names;
                for (size_t k = 0; k < tag.attributes.size(); ++k)
                    names.emplace_back(tag.attributes[k].first);
                for (size_t k = 0; k < names.size(); ++k) {
                    pairs.push_back(names[k].c_str());
                    pairs.push_back(values[k].c_str());
                }
                pairs.push_back(nullptr);
                std::string name(tag.name);
                if (!handler.stopped()) handler.startElement(name, Attributes(pairs.data()));
                if (tag.empty) {
                    if (!handler.stopped()) handler.endElement(name);
                } else {
                    open = std::move(name);
                    ++level;
                }
            } else if (!markup.starts_with("<!") && !markup.starts_with("<?")) {
                session.text("<");
                end = at + 1;
            }
        } else if (s[at] == '&') {
            end = referenceEnd(s, at);
            session.text(end == at + 1 ? "&" : referenceText(s.substr(at, end - at)));
        } else {
            end = std::min(s.find_first_of("<&", at), s.size());
            session.text(s.substr(at, end - at));
        }
        at = end;
    }
    return npos;
}

// The start tags that put a new parser inside the elements open now.
std::string replay(const Session& session) {
    std::string out;
    out.reserve(session.openNames.size() + 3 * session.openEnds.size() + 3);
    out += '<';
    out += kWrapper;
    out += '>';
    size_t begin = 0;
    for (size_t end : session.openEnds) {
        out += '<';
        out.append(session.openNames, begin, end - begin);
        out += '>';
        begin = end;
    }
    return out;
}

}  // namespace

bool parse(std::string_view utf8, Handler& handler) {
    // The encoding given here overrides any declaration inside the document.
    ParserPtr parser(XML_ParserCreate("UTF-8"));
    if (!parser) return false;
    Session session(utf8, handler);
    session.parser = parser.get();
    session.nextNul = utf8.find('\0');
    setUp(session);
    const size_t workAllowed = kRecoveryWorkFree + kRecoveryWorkPerByte * utf8.size();
    std::string lead;
    bool damaged = false;
    for (;;) {
        size_t errorAt = npos;
        Ended ended = run(session, lead, errorAt);
        if (ended == Ended::whole) return !damaged;
        if (ended == Ended::stopped) return !damaged;
        damaged = true;

        Resume next;
        if (ended == Ended::tooDeep) {
            next.at = flatten(session, session.flattenAt);
            if (next.at == npos) return false;
        } else if (errorAt == npos) {
            // The repaired tag was refused too: the tag goes.
            if (session.lead == session.replayedLead) return false;
            next.at = session.base;
        } else {
            auto resumed = recover(session, errorAt);
            if (!resumed) return false;
            next = std::move(*resumed);
            // Every parser gets further than the one before.
            if (next.at <= session.base && session.wrapped) {
                next.at = std::max(errorAt, session.base);
                next.repair.clear();
                if (next.at < utf8.size()) Unicode::nextScalar(utf8, next.at);
            }
        }
        if (handler.stopped()) return false;
        if (next.at >= utf8.size() && next.repair.empty()) return false;

        lead = replay(session);
        session.replayedLead = lead.size();
        session.replaying = session.openEnds.size() + 1;
        lead += next.repair;
        session.recoveryWork += kRecoveryCost + lead.size();
        if (session.recoveryWork > workAllowed) return false;
        session.lead = lead.size();
        session.base = next.at;
        session.lastGood = next.at;
        session.flattenAt = npos;
        session.wrapped = true;
        if (XML_ParserReset(parser.get(), "UTF-8") != XML_TRUE) return false;
        setUp(session);
    }
}

}  // namespace XmlEvents
