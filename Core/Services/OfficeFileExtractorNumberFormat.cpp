// Number cells as a spreadsheet shows them: the cell style's number format
// applied to the stored double, dates in ISO 8601, US-English separators.

#include "Core/Services/OfficeFileExtractorNumberFormat.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>

#include "Core/Platform/XmlEvents.h"
#include "Core/Services/OfficeFileExtractor.h"

namespace OfficeFileExtractor {

namespace {

using XmlEvents::localName;

// The last day a workbook can hold, 9999-12-31, in the 1900 system.
constexpr double lastSerial = 2958465.0;
// Serial values count days, and their fraction is the time of day; showDate multiplies by this and
// rounds to whole seconds before splitting a value into date and time.
constexpr int64_t secondsPerDay = 86400;
// Doubles carry about this many decimal digits; more are noise of the binary form.
constexpr size_t significantDigits = 15;

// A built-in format id with its code; formatCode searches these in order, only after the
// workbook's own codes, so a workbook can redefine any of these ids.
struct BuiltIn {
    uint32_t id;
    const char* code;
};

// The built-in formats in their US-English form; ids not listed show as General.
constexpr BuiltIn builtIns[] = {
    {0, "General"},
    {1, "0"},
    {2, "0.00"},
    {3, "#,##0"},
    {4, "#,##0.00"},
    {5, "\"$\"#,##0_);\\(\"$\"#,##0\\)"},
    {6, "\"$\"#,##0_);[Red]\\(\"$\"#,##0\\)"},
    {7, "\"$\"#,##0.00_);\\(\"$\"#,##0.00\\)"},
    {8, "\"$\"#,##0.00_);[Red]\\(\"$\"#,##0.00\\)"},
    {9, "0%"},
    {10, "0.00%"},
    {11, "0.00E+00"},
    {12, "# ?/?"},
    {13, "# ?\?/?\?"},
    {14, "mm-dd-yy"},
    {15, "d-mmm-yy"},
    {16, "d-mmm"},
    {17, "mmm-yy"},
    {18, "h:mm AM/PM"},
    {19, "h:mm:ss AM/PM"},
    {20, "h:mm"},
    {21, "h:mm:ss"},
    {22, "m/d/yy h:mm"},
    {37, "#,##0 ;(#,##0)"},
    {38, "#,##0 ;[Red](#,##0)"},
    {39, "#,##0.00;(#,##0.00)"},
    {40, "#,##0.00;[Red](#,##0.00)"},
    {41, "_(* #,##0_);_(* \\(#,##0\\);_(* \"-\"_);_(@_)"},
    {42, "_(\"$\"* #,##0_);_(\"$\"* \\(#,##0\\);_(\"$\"* \"-\"_);_(@_)"},
    {43, "_(* #,##0.00_);_(* \\(#,##0.00\\);_(* \"-\"??_);_(@_)"},
    {44, "_(\"$\"* #,##0.00_);_(\"$\"* \\(#,##0.00\\);_(\"$\"* \"-\"??_);_(@_)"},
    {45, "mm:ss"},
    {46, "[h]:mm:ss"},
    {47, "mm:ss.0"},
    {48, "##0.0E+0"},
    {49, "@"},
};

// Folds ASCII capitals only; every other byte, UTF-8 lead and continuation bytes included, stays
// as it is, so the keyword matches below ignore case for ASCII letters alone.
char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Matches keywords such as "general", "am/pm" and colour names whatever their case: "GENERAL" and
// "General" both match "general". A text shorter than the prefix never matches.
bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (lower(text[i]) != lower(prefix[i])) return false;
    return true;
}

// Bytes of the UTF-8 character that starts at `at` (at least one, within `text`).
size_t characterBytes(std::string_view text, size_t at) {
    // Counts the continuation bytes (10xxxxxx) that follow the lead byte, so "é" (two bytes) gives
    // 2. A stray continuation byte at `at` still counts as one character, and the result never
    // runs past the end of `text`.
    size_t end = at + 1;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    return end - at;
}

// A decimal number as digits and a power of ten: value = digits × 10^power,
// digits without leading zeros, "" for zero.
struct Decimal {
    // Most significant digit first; trailing zeros are stripped into `power`, so 1200 is "12" with
    // power 2.
    std::string digits;
    int power = 0;
};

// The shortest decimal that reads back as `value` (|value| is used).
Decimal decimalOf(double value) {
    // to_chars without a precision gives the shortest scientific form that reads back as the same
    // double. For 1250.5 that is "1.2505e+03": the digits become "12505", and the power is 3 - 5 +
    // 1 = -1, so the value is 12505 × 10^-1.
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value),
                                std::chars_format::scientific);
    std::string_view text(buffer, static_cast<size_t>(result.ptr - buffer));
    size_t e = text.find('e');
    Decimal d;
    for (char c : text.substr(0, e))
        if (c != '.') d.digits += c;
    int exponent = 0;
    std::string_view rest = text.substr(e + 1);
    if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
    std::from_chars(rest.data(), rest.data() + rest.size(), exponent);
    d.power = exponent - static_cast<int>(d.digits.size()) + 1;
    while (!d.digits.empty() && d.digits.back() == '0') {
        d.digits.pop_back();
        ++d.power;
    }
    // Zero prints as "0e+00". Its single "0" is stripped as a trailing zero, and the power is
    // reset so that every zero compares equal.
    if (d.digits.empty()) d.power = 0;
    return d;
}

// `digits` plus one in its last place.
void increment(std::string& digits) {
    // Carries through trailing nines: "199" becomes "200", and "99" becomes "100" through the
    // inserted leading '1'. An empty string becomes "1", which roundedInteger relies on when a
    // value rounds up from below its first kept place.
    size_t i = digits.size();
    while (i > 0 && digits[i - 1] == '9') digits[--i] = '0';
    if (i == 0)
        digits.insert(digits.begin(), '1');
    else
        ++digits[i - 1];
}

// round(d × 10^shift), half away from zero, as digits ("" for zero).
std::string roundedInteger(const Decimal& d, int shift) {
    if (d.digits.empty()) return {};
    int place = d.power + shift;
    // The value already has no digits below the units after the shift, so zeros are appended: "12"
    // with power 2 and shift 0 gives "1200".
    if (place >= 0) return d.digits + std::string(static_cast<size_t>(place), '0');
    size_t cut = static_cast<size_t>(-static_cast<int64_t>(place));
    // Two or more places are dropped below the first digit, so the value is under a tenth of the
    // last kept place and rounds to zero (""). When exactly one place is dropped, kept is "" and a
    // dropped '5' or more increments it to "1".
    if (cut > d.digits.size()) return {};
    std::string kept = d.digits.substr(0, d.digits.size() - cut);
    if (d.digits[d.digits.size() - cut] >= '5') increment(kept);
    return kept;
}

// `d` rounded to at most `count` significant digits, half away from zero.
Decimal roundedSignificant(Decimal d, size_t count) {
    // The shift -power-dropped cuts exactly `dropped` digits. A carry can lengthen the result:
    // sixteen nines rounded to 15 digits become "1" followed by fifteen zeros, which the loop
    // below turns into "1" with the power raised by 16 in all.
    if (d.digits.size() <= count) return d;
    int dropped = static_cast<int>(d.digits.size() - count);
    d.digits = roundedInteger(d, -d.power - dropped);
    d.power += dropped;
    while (!d.digits.empty() && d.digits.back() == '0') {
        d.digits.pop_back();
        ++d.power;
    }
    return d;
}

// One lexical piece of a format section. `count` is the letter run of a date unit ("yyyy" gives 4)
// or the bracket width of an elapsed unit ("[hh]" gives 2). tokenize merges adjacent literal
// pieces into one token.
struct Token {
    enum Kind {
        literal,
        digit,  // text: '0', '#' or '?'
        point,
        comma,
        percent,
        exponent,  // text: "+" or "-"
        general,
        textPlace,  // '@'
        dateUnit,   // text: 'y', 'M' (month), 'd', 'h', 'm' (minute), 's'; width in count
        elapsed,    // text: 'h', 'm' or 's'
        ampm,
    } kind;
    std::string text;
    size_t count = 0;
};

// One section of a code: what it shows for the values it is chosen for.
struct Section {
    std::vector<Token> tokens;
    // False when this reader cannot show the section: showValue then returns nothing, and the
    // stored value stands.
    bool understood = true;
    // Set by a "[<…]", "[>…]" or "[=…]" bracket; readFormat then marks the whole format as not
    // understood.
    bool condition = false;
    bool isDate = false;
    bool hasDate = false;
    bool hasTime = false;
    bool hasSeconds = false;
    bool hasMinutes = false;
    // The unit of the first elapsed bracket, such as 'h' for "[h]:mm"; zero when there is none.
    char elapsedUnit = 0;
    // Numbers.
    bool general = false;
    bool grouping = false;
    int scale = 0;  // powers of ten: +2 per '%', -3 per scaling comma
    // The number of digit places before the point, or before the exponent. integerHash records
    // that one of them is '#', which together with more than one place makes digitsOf use
    // engineering exponents.
    size_t integerPlaces = 0;
    bool integerHash = false;
    // Digit places after the point. decimalZeros is the position of the last '0' among them, so
    // "0.0#" has decimals 2 and decimalZeros 1, and digitsOf drops trailing zeros only past that
    // place.
    size_t decimals = 0;
    size_t decimalZeros = 0;
    bool scientific = false;
    // The least number of exponent digits: "0.00E+00" writes 4 as "04".
    size_t exponentZeros = 0;
};

// Splits at each ';' outside quotes and brackets, and skips the character after '\\', '_' or '*'.
// So `0;"a;b"` gives "0" and `"a;b"`. There is always at least one section, and a trailing ';'
// adds an empty last section.
std::vector<std::string_view> splitSections(std::string_view code) {
    std::vector<std::string_view> sections;
    size_t start = 0;
    for (size_t i = 0; i < code.size(); ++i) {
        char c = code[i];
        if (c == '"') {
            size_t close = code.find('"', i + 1);
            i = close == std::string_view::npos ? code.size() : close;
        } else if (c == '[') {
            size_t close = code.find(']', i + 1);
            i = close == std::string_view::npos ? code.size() : close;
        } else if (c == '\\' || c == '_' || c == '*') {
            ++i;
        } else if (c == ';') {
            sections.push_back(code.substr(start, i - start));
            start = i + 1;
        }
    }
    sections.push_back(code.substr(std::min(start, code.size())));
    return sections;
}

// The eight colour names in any case, or "Color" followed by one or more digits, such as
// "Color10"; "Color" alone is no colour. A colour bracket adds no token, so it shows nothing.
bool isColour(std::string_view name) {
    static constexpr std::string_view colours[] = {"black",   "blue", "cyan",  "green",
                                                   "magenta", "red",  "white", "yellow"};
    for (auto colour : colours)
        if (name.size() == colour.size() && startsWithNoCase(name, colour)) return true;
    if (startsWithNoCase(name, "color") && name.size() > 5)
        return std::all_of(name.begin() + 5, name.end(),
                           [](char c) { return c >= '0' && c <= '9'; });
    return false;
}

// "[...]": currency and locale, colour, elapsed time or condition.
void bracket(std::string_view inside, Section& section) {
    if (!inside.empty() && inside.front() == '$') {
        std::string_view symbol = inside.substr(1, inside.find('-') - 1);
        if (!symbol.empty()) section.tokens.push_back({Token::literal, std::string(symbol)});
        return;
    }
    if (isColour(inside)) return;
    if (!inside.empty()) {
        char unit = lower(inside.front());
        // Only a run of a single letter counts as elapsed: "[hh]" is an elapsed hour of width 2. A
        // mix such as "[hm]" falls through and leaves the section not understood.
        if ((unit == 'h' || unit == 'm' || unit == 's') &&
            std::all_of(inside.begin(), inside.end(), [&](char c) { return lower(c) == unit; })) {
            section.tokens.push_back({Token::elapsed, std::string(1, unit), inside.size()});
            return;
        }
        // A comparison marks a condition. Every other bracket, such as a locale or numbering tag,
        // also ends at the line below, which makes the section unreadable.
        if (std::strchr("<>=", inside.front())) section.condition = true;
    }
    section.understood = false;
}

// Scans the section one character at a time. The multi-letter keywords are tested before single
// letters, so "am/pm" is taken whole and is not read as a literal 'a' followed by a minute run.
Section tokenize(std::string_view code) {
    Section section;
    auto literal = [&](std::string_view text) {
        if (!section.tokens.empty() && section.tokens.back().kind == Token::literal)
            section.tokens.back().text.append(text);
        else
            section.tokens.push_back({Token::literal, std::string(text)});
    };
    size_t i = 0;
    while (i < code.size()) {
        char c = code[i];
        char l = lower(c);
        // An unclosed quote takes the rest of the section as its literal.
        if (c == '"') {
            size_t close = code.find('"', i + 1);
            if (close == std::string_view::npos) close = code.size();
            literal(code.substr(i + 1, close - i - 1));
            i = close + 1;
        } else if (c == '\\' || c == '_' || c == '*') {
            // An escaped character shows as itself; padding and fill show nothing.
            size_t next = i + 1 < code.size() ? characterBytes(code, i + 1) : 0;
            if (c == '\\') literal(code.substr(i + 1, next));
            i += 1 + next;
        } else if (c == '[') {
            size_t close = code.find(']', i + 1);
            if (close == std::string_view::npos) close = code.size();
            bracket(code.substr(i + 1, close - i - 1), section);
            i = close + 1;
        } else if (startsWithNoCase(code.substr(i), "general")) {
            section.tokens.push_back({Token::general, {}});
            i += 7;
        } else if (startsWithNoCase(code.substr(i), "am/pm")) {
            section.tokens.push_back({Token::ampm, {}});
            i += 5;
        } else if (startsWithNoCase(code.substr(i), "a/p")) {
            section.tokens.push_back({Token::ampm, {}});
            i += 3;
        } else if (l == 'y' || l == 'm' || l == 'd' || l == 'h' || l == 's') {
            size_t run = 1;
            while (i + run < code.size() && lower(code[i + run]) == l) ++run;
            section.tokens.push_back({Token::dateUnit, std::string(1, l), run});
            i += run;
        } else if (c == '0' || c == '#' || c == '?') {
            section.tokens.push_back({Token::digit, std::string(1, c)});
            ++i;
        } else if (c == '.') {
            section.tokens.push_back({Token::point, {}});
            ++i;
        } else if (c == ',') {
            section.tokens.push_back({Token::comma, {}});
            ++i;
        } else if (c == '%') {
            section.tokens.push_back({Token::percent, {}});
            ++i;
        } else if (l == 'e' && i + 1 < code.size() && (code[i + 1] == '+' || code[i + 1] == '-')) {
            section.tokens.push_back({Token::exponent, std::string(1, code[i + 1])});
            i += 2;
        } else if (c == '@') {
            section.tokens.push_back({Token::textPlace, {}});
            ++i;
        } else {
            size_t bytes = characterBytes(code, i);
            literal(code.substr(i, bytes));
            i += bytes;
        }
    }
    return section;
}

// Which "m" is a month and which a minute: a minute follows an hour or comes
// before a second.
void readDate(Section& section) {
    auto& tokens = section.tokens;
    auto unitAt = [&](size_t k) -> char {
        return tokens[k].kind == Token::dateUnit || tokens[k].kind == Token::elapsed
                   ? tokens[k].text[0]
                   : 0;
    };
    for (size_t k = 0; k < tokens.size(); ++k) {
        if (tokens[k].kind != Token::dateUnit || tokens[k].text[0] != 'm') continue;
        char before = 0, after = 0;
        // Looks for the nearest unit on each side, skipping literals, so in "h:mm" the 'h' before
        // the ':' still counts. Elapsed units count too, so "[h]:mm" has minutes. In "mm-dd-yy"
        // the 'm' has no hour before it and a 'd' after it, so it is a month.
        for (size_t j = k; j-- > 0 && !before;) before = unitAt(j);
        for (size_t j = k + 1; j < tokens.size() && !after; ++j) after = unitAt(j);
        // Three or more letters name the month whatever surrounds them.
        bool minute = tokens[k].count <= 2 && (before == 'h' || after == 's');
        if (!minute) tokens[k].text = "M";
    }
    for (const auto& token : tokens) {
        if (token.kind == Token::elapsed) {
            section.hasTime = true;
            if (!section.elapsedUnit) section.elapsedUnit = token.text[0];
            if (token.text[0] == 'm') section.hasMinutes = true;
            if (token.text[0] == 's') section.hasSeconds = true;
        } else if (token.kind == Token::dateUnit) {
            char unit = token.text[0];
            if (unit == 'y' || unit == 'M' || unit == 'd') section.hasDate = true;
            if (unit == 'h' || unit == 'm' || unit == 's') section.hasTime = true;
            if (unit == 'm') section.hasMinutes = true;
            if (unit == 's') section.hasSeconds = true;
        } else if (token.kind == Token::textPlace || token.kind == Token::general) {
            section.understood = false;
        }
    }
    // An elapsed count cannot sit beside a calendar date, as in "[h] d".
    if (section.elapsedUnit && section.hasDate) section.understood = false;
}

// Walks the tokens through three parts (integer, fraction, exponent), counting digit places in
// each, and decides what each comma means.
void readNumber(Section& section) {
    enum { integer, fraction, exponent } part = integer;
    const auto& tokens = section.tokens;
    bool anyDigit = false;
    size_t exponents = 0, generals = 0, percents = 0, exponentPlaces = 0;
    for (size_t k = 0; k < tokens.size(); ++k) {
        const Token& token = tokens[k];
        switch (token.kind) {
            case Token::digit:
                anyDigit = true;
                if (part == integer) {
                    ++section.integerPlaces;
                    if (token.text[0] == '#') section.integerHash = true;
                } else if (part == fraction) {
                    ++section.decimals;
                    if (token.text[0] == '0') section.decimalZeros = section.decimals;
                } else {
                    ++exponentPlaces;
                    if (token.text[0] == '0') ++section.exponentZeros;
                }
                break;
            case Token::point:
                // A second point stays in the fraction part. showNumber also ignores it, so
                // "0.0.0" reads as two decimals.
                if (part == integer) part = fraction;
                break;
            case Token::exponent:
                part = exponent;
                section.scientific = true;
                ++exponents;
                break;
            case Token::comma: {
                // Between digit places it groups thousands; after the last one each
                // comma divides by a thousand.
                size_t j = k + 1;
                while (j < tokens.size() && tokens[j].kind == Token::comma) ++j;
                bool digitFollows = j < tokens.size() && tokens[j].kind == Token::digit;
                if (part == integer && anyDigit && digitFollows)
                    section.grouping = true;
                else if (anyDigit && part != exponent)
                    section.scale -= 3;
                break;
            }
            case Token::percent:
                section.scale += 2;
                ++percents;
                break;
            case Token::general:
                section.general = true;
                ++generals;
                break;
            case Token::literal:
                // A slash between digit places is a fraction.
                if (anyDigit && token.text.find('/') != std::string::npos)
                    section.understood = false;
                break;
            case Token::textPlace:
            case Token::ampm:
            case Token::dateUnit:
            case Token::elapsed:
                section.understood = false;
                break;
        }
    }
    // A scientific code without integer places, such as ".00E+00", still shows one integer digit.
    if (section.scientific && section.integerPlaces == 0) section.integerPlaces = 1;
    // General mixed with digit places, such as "General0", is not shown.
    if (section.general && anyDigit) section.understood = false;
    // What a section repeats, it shows for every cell.
    if (exponents > 1 || generals > 1 || percents > Caps::formatPercents ||
        section.integerPlaces > Caps::formatPlaces || section.decimals > Caps::formatPlaces ||
        exponentPlaces > Caps::formatPlaces)
        section.understood = false;
}

// A section is a date when it has any date unit, elapsed bracket or AM/PM marker, and a number
// otherwise. An empty section, as in "0;;", has no tokens, so it is not understood and leaves the
// stored value.
Section readSection(std::string_view code) {
    Section section = tokenize(code);
    section.isDate = std::any_of(section.tokens.begin(), section.tokens.end(), [](const Token& t) {
        return t.kind == Token::dateUnit || t.kind == Token::elapsed || t.kind == Token::ampm;
    });
    if (section.isDate)
        readDate(section);
    else
        readNumber(section);
    if (section.tokens.empty()) section.understood = false;
    return section;
}

// Days since 1970-01-01 as a calendar date.
struct Civil {
    int64_t year;
    unsigned month, day;
};
// Shifts the count to start on 0000-03-01 (719468 days before 1970-01-01) and splits it into
// 400-year eras of 146097 days. Years inside an era begin in March, so the leap day falls last.
// Months January and February therefore belong to the next calendar year, which the final (month
// <= 2) adds. Day 0 gives 1970-01-01.
Civil civilOf(int64_t days) {
    days += 719468;
    int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    auto dayOfEra = static_cast<unsigned>(days - era * 146097);
    unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    unsigned mp = (5 * dayOfYear + 2) / 153;
    unsigned day = dayOfYear - (153 * mp + 2) / 5 + 1;
    unsigned month = mp < 10 ? mp + 3 : mp - 9;
    return {static_cast<int64_t>(yearOfEra) + era * 400 + (month <= 2), month, day};
}

// Pads only values below 10; 123 stays "123", which elapsed hours and minutes above 99 rely on.
void twoDigits(std::string& out, int64_t value) {
    if (value < 10) out += '0';
    out += std::to_string(value);
}

// Day `day` of the workbook's date system, or nothing for the 1900 system's day 0.
std::optional<std::string> dateOf(int64_t day, bool date1904) {
    // 1899-12-30 and 1904-01-01 as days since 1970-01-01.
    constexpr int64_t epoch1900 = -25569, epoch1904 = -24107;
    Civil date;
    if (date1904) {
        date = civilOf(epoch1904 + day);
    } else {
        if (day <= 0) return std::nullopt;
        // The 1900 system counts a 29 February 1900 that never was.
        if (day == 60) return "1900-02-29";
        date = civilOf(epoch1900 + day + (day < 60 ? 1 : 0));
    }
    if (date.year > 9999) return std::nullopt;
    std::string out = std::to_string(date.year);
    // Pads the year to four digits: year 5 shows as "0005".
    out.insert(0, 4 - std::min<size_t>(out.size(), 4), '0');
    out += '-';
    twoDigits(out, date.month);
    out += '-';
    twoDigits(out, date.day);
    return out;
}

// The first check also rejects NaN. Serials up to one day past 9999-12-31 pass here, and dateOf
// then rejects any year past 9999. The value is rounded to the nearest second, so the time part
// can carry into the next day.
std::optional<std::string> showDate(double value, const Section& section, bool date1904) {
    if (!(value >= 0) || value > lastSerial + 1) return std::nullopt;
    auto seconds = static_cast<int64_t>(std::llround(value * secondsPerDay));
    std::string out;
    // Elapsed time is shown in total units, not in time of day. "[h]:mm:ss" with 1.5 is 129600 s
    // and shows "36:00:00"; "[ss]" with 1 shows "86400", and any minutes or seconds beside an
    // elapsed second are left out.
    if (section.elapsedUnit) {
        int64_t minutes = seconds / 60;
        if (section.elapsedUnit == 'h') {
            out = std::to_string(seconds / 3600);
            if (section.hasMinutes || section.hasSeconds) {
                out += ':';
                twoDigits(out, minutes % 60);
            }
        } else if (section.elapsedUnit == 'm') {
            out = std::to_string(minutes);
        } else {
            return std::to_string(seconds);
        }
        if (section.hasSeconds) {
            out += ':';
            twoDigits(out, seconds % 60);
        }
        return out;
    }
    // With "m/d/yy h:mm", 1.75 is 151200 s. Day 1 gives "1900-01-01", and the remaining 64800 s
    // give "18:00", so the result is "1900-01-01 18:00".
    if (section.hasDate) {
        auto date = dateOf(seconds / secondsPerDay, date1904);
        if (!date) return std::nullopt;
        out = *date;
    }
    // The time is always written as 24-hour hours and minutes, with seconds when the code has
    // them. An AM/PM marker or a code of minutes and seconds alone, such as "mm:ss", still shows
    // the hours.
    if (section.hasTime) {
        int64_t time = seconds % secondsPerDay;
        if (!out.empty()) out += ' ';
        twoDigits(out, time / 3600);
        out += ':';
        twoDigits(out, time / 60 % 60);
        if (section.hasSeconds) {
            out += ':';
            twoDigits(out, time % 60);
        }
    }
    return out;
}

// Whether `text`, a number in fixed notation, is already what General shows:
// no sign but a minus, no zero that could go, at most 15 significant digits and
// at most 15 before the point, and not below 1E-5.
bool shownAsGeneral(std::string_view text) {
    if (!text.empty() && text.front() == '-') text.remove_prefix(1);
    size_t point = std::min(text.find('.'), text.size());
    std::string_view whole = text.substr(0, point);
    if (whole.empty() || whole.size() > significantDigits || (whole[0] == '0' && whole.size() > 1))
        return false;
    if (!std::all_of(whole.begin(), whole.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    size_t significant = whole == "0" ? 0 : whole.size();
    if (point == text.size()) return whole != "0" || text.size() == 1;
    std::string_view decimals = text.substr(point + 1);
    if (decimals.empty() || decimals.back() == '0' ||
        !std::all_of(decimals.begin(), decimals.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    // Leading zeros of a value below 1 are not significant digits, but at most four may stand
    // before the first digit.
    size_t zeros = significant == 0 ? decimals.find_first_not_of('0') : 0;
    if (zeros > 4) return false;
    return significant + decimals.size() - zeros <= significantDigits;
}

// General for a double. -0 compares equal to 0, so it also gives "0". The shortest fixed form is
// kept when shownAsGeneral accepts it. Otherwise the digits are rounded to 15 significant and
// placed by the position of the leading digit.
std::string general(double value) {
    if (value == 0) return "0";
    char buffer[64];
    auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    std::string_view shortest(buffer, static_cast<size_t>(written.ptr - buffer));
    // A large magnitude needs more than 64 characters in fixed form; to_chars then reports an
    // error, and the value goes on to the scientific branch.
    if (written.ec == std::errc() && shownAsGeneral(shortest)) return std::string(shortest);
    Decimal d = roundedSignificant(decimalOf(value), significantDigits);
    int leading = d.power + static_cast<int>(d.digits.size()) - 1;
    std::string out = value < 0 ? "-" : "";
    // 1/3 fails the check above with 16 digits. It rounds to fifteen 3s with power -15, so its
    // leading position is -1, and the zero inserted before the digits gives "0.333333333333333".
    if (leading >= -5 && leading < static_cast<int>(significantDigits)) {
        std::string digits = d.digits;
        if (d.power >= 0) return out + digits + std::string(static_cast<size_t>(d.power), '0');
        auto places = static_cast<size_t>(-d.power);
        if (digits.size() <= places) digits.insert(0, places - digits.size() + 1, '0');
        return out + digits.substr(0, digits.size() - places) + "." +
               digits.substr(digits.size() - places);
    }
    // Outside the range the value uses E notation with at least two exponent digits: 1E20 gives
    // "1E+20", 1.5E20 gives "1.5E+20", and 1E-6 gives "1E-06".
    out += d.digits[0];
    if (d.digits.size() > 1) {
        out += '.';
        out += d.digits.substr(1);
    }
    out += leading < 0 ? "E-" : "E+";
    std::string exponent = std::to_string(std::abs(leading));
    if (exponent.size() < 2) out += '0';
    return out + exponent;
}

// The digits a section shows for |value|: the integer part (without leading
// zeros), the decimals and, in scientific form, the exponent.
struct Digits {
    std::string integer;
    std::string decimals;
    int exponent = 0;
};

// The scale moves the point before rounding. With "0.0%", 0.125 is "125" with power -3, which
// becomes power -1; rounding to one decimal gives "125", which split turns into integer "12" and
// decimals "5".
Digits digitsOf(double value, const Section& section) {
    Decimal d = decimalOf(value);
    d.power += section.scale;
    Digits out;
    auto split = [&](std::string all) {
        // split pads short results with zeros so that every decimal place exists: "5" with two
        // decimals becomes integer "" and decimals "05". The integer loses its leading zeros, so a
        // zero integer part is "".
        if (all.size() < section.decimals) all.insert(0, section.decimals - all.size(), '0');
        out.integer = all.substr(0, all.size() - section.decimals);
        out.decimals = all.substr(all.size() - section.decimals);
        while (!out.integer.empty() && out.integer.front() == '0') out.integer.erase(0, 1);
    };
    if (section.scientific && !d.digits.empty()) {
        int places = static_cast<int>(section.integerPlaces);
        // An engineering code such as "##0.0E+0" gives 12345 the exponent 3 (a multiple of 3), so
        // it shows "12.3E+3". The plain "0.00E+00" gives exponent 4 and "1.23E+04". The division
        // rounds toward minus infinity, so a leading position of -2 gives -3.
        bool engineering = places > 1 && section.integerHash;
        int leading = d.power + static_cast<int>(d.digits.size()) - 1;
        // The exponent shown: a multiple of the integer places in engineering
        // form, else what leaves exactly that many integer digits.
        auto shownFor = [&](int first) {
            if (!engineering) return first - (places - 1);
            return (first >= 0 ? first / places : -((-first + places - 1) / places)) * places;
        };
        for (int attempt = 0; attempt < 2; ++attempt) {
            int shown = shownFor(leading);
            Decimal shifted = d;
            shifted.power -= shown;
            split(roundedInteger(shifted, static_cast<int>(section.decimals)));
            out.exponent = shown;
            // Rounding up may carry into one more integer digit.
            if (static_cast<int>(out.integer.size()) <= leading - shown + 1) break;
            ++leading;
        }
    } else {
        split(roundedInteger(d, static_cast<int>(section.decimals)));
    }
    // Zeros past the last '0' decimal place are dropped, so "0.0#" shows 1.50 as "1.5".
    size_t keep = section.decimalZeros;
    while (out.decimals.size() > keep && out.decimals.back() == '0') out.decimals.pop_back();
    return out;
}

// showNumber fills the section's digit places from the right. Integer digits beyond the places all
// go out at the first place. Every 'ungrouped' place past the integer's length shows a zero for
// '0' and nothing for '#' or '?'.
std::optional<std::string> showNumber(double value, const Section& section, bool minus) {
    // A General section keeps its literals and percent signs around the General text, so
    // "General\" kg\"" shows 12 as "12 kg".
    if (section.general) {
        std::string out;
        for (const auto& token : section.tokens) {
            if (token.kind == Token::general)
                out += general(std::fabs(value));
            else if (token.kind == Token::literal)
                out += token.text;
            else if (token.kind == Token::percent)
                out += '%';
        }
        return minus ? "-" + out : out;
    }
    Digits digits = digitsOf(std::fabs(value), section);
    bool nonZero =
        !digits.integer.empty() || digits.decimals.find_first_not_of('0') != std::string::npos;
    std::string out;
    const std::string& integer = digits.integer;
    size_t place = 0;  // integer places seen so far
    size_t decimal = 0;
    enum { integerPart, fractionPart, exponentPart } part = integerPart;
    // With grouping, a comma follows each digit whose place counted from the units is a positive
    // multiple of three. "#,##0" has four places, so 1234567 first writes its three surplus digits
    // "1,23" and then "4,567", giving "1,234,567".
    auto emit = [&](char c, size_t fromRight) {
        out += c;
        if (section.grouping && fromRight > 0 && fromRight % 3 == 0) out += ',';
    };
    for (const auto& token : section.tokens) {
        switch (token.kind) {
            case Token::digit:
                if (part == integerPart) {
                    size_t fromRight = section.integerPlaces - 1 - place;
                    if (place == 0)
                        for (size_t k = 0; k + section.integerPlaces < integer.size(); ++k)
                            emit(integer[k], integer.size() - 1 - k);
                    if (fromRight < integer.size())
                        emit(integer[integer.size() - 1 - fromRight], fromRight);
                    else if (token.text[0] == '0')
                        emit('0', fromRight);
                    ++place;
                } else if (part == fractionPart) {
                    // Decimal places past those digitsOf kept (trailing zeros it trimmed) write
                    // nothing.
                    if (decimal < digits.decimals.size()) out += digits.decimals[decimal];
                    ++decimal;
                }
                break;
            case Token::point:
                if (part == integerPart) {
                    out += '.';
                    part = fractionPart;
                }
                break;
            // The whole exponent is written here; the digit places after the E only set its width
            // through exponentZeros. A '+' appears only for "E+", while a negative exponent gets
            // '-' under either sign.
            case Token::exponent: {
                part = exponentPart;
                out += 'E';
                if (digits.exponent < 0)
                    out += '-';
                else if (token.text == "+")
                    out += '+';
                std::string exponent = std::to_string(std::abs(digits.exponent));
                if (exponent.size() < section.exponentZeros)
                    exponent.insert(0, section.exponentZeros - exponent.size(), '0');
                out += exponent;
                break;
            }
            case Token::percent:
                out += '%';
                break;
            case Token::literal:
                out += token.text;
                break;
            default:
                break;
        }
    }
    // Only the first section gets a minus, and only when a non-zero digit shows: -0.001 in "0.00"
    // shows "0.00".
    if (minus && nonZero) out.insert(0, "-");
    return out;
}

struct Format {
    std::vector<Section> sections;
    bool understood = true;
    bool plainGeneral = false;  // one section of General alone
};

Format readFormat(std::string_view code) {
    Format format;
    // The cap also bounds the digits one format can ask for.
    if (code.size() > Caps::formatCodeBytes) {
        format.understood = false;
        return format;
    }
    for (auto text : splitSections(code)) {
        format.sections.push_back(readSection(text));
        if (format.sections.back().condition) format.understood = false;
    }
    // splitSections always yields at least one section, so front() exists here.
    const auto& tokens = format.sections.front().tokens;
    format.plainGeneral =
        format.sections.size() == 1 && tokens.size() == 1 && tokens.front().kind == Token::general;
    return format;
}

// With "0.00;(0.00);\"-\"", -3 takes the second section as its magnitude and shows "(3.00)", while
// 0 shows "-". A code with one section shows -3 as "-3.00" through `minus`.
std::optional<std::string> showValue(double value, const Format& format, bool date1904) {
    if (!format.understood || !std::isfinite(value)) return std::nullopt;
    // A fourth section is for text.
    size_t numeric = std::min<size_t>(format.sections.size(), 3);
    size_t pick = 0;
    bool minus = false;
    if (value < 0) {
        if (numeric >= 2)
            pick = 1;
        else
            minus = true;
    } else if (value == 0 && numeric >= 3) {
        pick = 2;
    }
    const Section& section = format.sections[pick];
    if (!section.understood) return std::nullopt;
    std::optional<std::string> out;
    if (section.isDate) {
        // A negative value in a date section, including a negative value sent to a second date
        // section, has no date to show.
        if (value < 0) return std::nullopt;
        out = showDate(value, section, date1904);
    } else {
        out = showNumber(pick == 0 ? value : std::fabs(value), section, minus);
    }
    // A section that hides the value keeps the stored one instead.
    if (out && out->empty()) return std::nullopt;
    return out;
}

// Accepts only a whole unsigned decimal that fits 32 bits: "164" gives 164, while "", "12a", "-1"
// and "+1" give nothing.
std::optional<uint32_t> formatId(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    uint32_t id = 0;
    auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), id);
    if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
    return id;
}

// Collects format codes and cell formats from one pass of XML events. The flags tie each numFmt to
// numFmts and each xf to cellXfs, so the xf elements of other lists are not read.
class StylesParser : public XmlEvents::Handler {
  public:
    NumberStyles styles;

    void startElement(std::string_view name, const XmlEvents::Attributes& attributes) override {
        std::string_view local = localName(name);
        if (local == "numFmts") {
            inNumFmts = true;
        } else if (local == "cellXfs") {
            inCellXfs = true;
        } else if (local == "numFmt" && inNumFmts) {
            auto id = formatId(attributes.findLocal("numFmtId"));
            auto code = attributes.findLocal("formatCode");
            // A numFmt lacking its id or code is skipped; a repeated id keeps the later code.
            if (id && code) styles.codes[*id] = std::string(*code);
        } else if (local == "xf" && inCellXfs) {
            // Every xf adds an entry, with format 0 (General) when its id is absent or unreadable,
            // so that index k stays the style index k a cell names.
            styles.cellFormats.push_back(formatId(attributes.findLocal("numFmtId")).value_or(0));
        }
    }
    void endElement(std::string_view name) override {
        std::string_view local = localName(name);
        if (local == "numFmts") inNumFmts = false;
        if (local == "cellXfs") inCellXfs = false;
    }

  private:
    bool inNumFmts = false;
    bool inCellXfs = false;
};

}  // namespace

NumberStyles parseStylesXML(std::string_view xml) {
    StylesParser parser;
    XmlEvents::parse(xml, parser);
    return std::move(parser.styles);
}

// An id found neither among the workbook's codes nor in the table, such as 164 with no numFmt for
// it, shows as General.
std::string_view formatCode(const NumberStyles& styles, uint32_t id) {
    if (auto own = styles.codes.find(id); own != styles.codes.end()) return own->second;
    for (const auto& builtIn : builtIns)
        if (builtIn.id == id) return builtIn.code;
    return "General";
}

// Reads the code on each call; NumberCells keeps parsed formats for repeated use.
std::optional<std::string> formatNumber(double value, std::string_view code, bool date1904) {
    return showValue(value, readFormat(code), date1904);
}

std::string generalNumber(double value) {
    return general(value);
}

// Each format read once, by its id.
struct NumberCells::Formats {
    // Keyed by format id rather than by style index, so styles sharing a format share one parse.
    // Elements of a std::map never move, so the references that `of` returns stay valid while this
    // cache lives.
    std::map<uint32_t, Format> byId;

    const Format& of(const NumberStyles& styles, size_t style) {
        // A style index beyond the cell formats, as when a styles part is absent, uses format 0,
        // General.
        uint32_t id = style < styles.cellFormats.size() ? styles.cellFormats[style] : 0;
        auto known = byId.find(id);
        if (known == byId.end()) known = byId.emplace(id, readFormat(formatCode(styles, id))).first;
        return known->second;
    }
};

// Keeps a reference to `numberStyles`, which therefore must outlive this object.
NumberCells::NumberCells(const NumberStyles& numberStyles)
    : styles(numberStyles), formats(std::make_unique<Formats>()) {}

// Defined here, where Formats is complete, as unique_ptr needs for its destruction.
NumberCells::~NumberCells() = default;

std::optional<std::string> NumberCells::show(std::string_view stored, size_t style) {
    const Format& format = formats->of(styles, style);
    // Most numbers are stored as General shows them; no need to read them.
    if (format.plainGeneral && shownAsGeneral(stored) && stored != "-0") return std::string(stored);
    double value = 0;
    // from_chars accepts an exponent ("1E3" gives 1000) but no leading '+' or white space, so such
    // stored text gives nothing.
    auto [end, error] = std::from_chars(stored.data(), stored.data() + stored.size(), value);
    if (error != std::errc() || end != stored.data() + stored.size()) return std::nullopt;
    return show(value, style);
}

std::optional<std::string> NumberCells::show(double value, size_t style) {
    const Format& format = formats->of(styles, style);
    if (!std::isfinite(value)) return std::nullopt;
    // A plain General format skips showValue's section choice; infinity and NaN were turned away
    // just above.
    if (format.plainGeneral) return general(value);
    return showValue(value, format, styles.date1904);
}

}  // namespace OfficeFileExtractor
