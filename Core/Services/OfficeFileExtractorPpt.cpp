#include "Core/Services/OfficeFileExtractorPpt.h"

#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "Core/Platform/Unicode.h"
#include "Core/Services/BudgetedText.h"
#include "Core/Services/OfficeFileExtractorPackage.h"

namespace OfficeFileExtractor {

namespace {

// Record types this reader looks at.
enum Type : uint16_t {
    document = 0x03E8,
    slide = 0x03EE,
    slideAtom = 0x03EF,
    notes = 0x03F0,
    slidePersist = 0x03F3,
    outlineTextRef = 0x0F9E,
    textChars = 0x0FA0,
    textBytes = 0x0FA8,
    slideNumberField = 0x0FD8,
    dateTimeField = 0x0FF7,
    genericDateField = 0x0FF8,
    footerField = 0x0FF9,
    headerField = 0x0FFA,
    slideListWithText = 0x0FF0,
    userEdit = 0x0FF5,
    persistDirectory = 0x1772,
};
constexpr uint32_t kEncryptedToken = 0xF3D1C4DF;
constexpr size_t kHeader = 8;
// Containers nest deeper than this only in a hostile file.
constexpr int kMostDepth = 32;

struct Record {
    size_t at = 0;  // where its header starts
    uint16_t type = 0;
    bool container = false;
    uint16_t instance = 0;
    std::string_view body;
};

// The record whose header starts at `at`, its body cut to what `within`
// holds; nothing when no header fits.
std::optional<Record> recordAt(std::string_view within, size_t at) {
    if (at > within.size() || within.size() - at < kHeader) return std::nullopt;
    const uint32_t versionAndInstance = littleEndian(within, at, 2);
    const uint32_t length = littleEndian(within, at + 4, 4);
    return Record{at, static_cast<uint16_t>(littleEndian(within, at + 2, 2)),
                  (versionAndInstance & 0xF) == 0xF, static_cast<uint16_t>(versionAndInstance >> 4),
                  within.substr(at + kHeader, length)};
}

// Each record directly inside `body`, in order.
template <class Visit>
void eachChild(std::string_view body, Visit&& visit) {
    size_t at = 0;
    while (auto record = recordAt(body, at)) {
        visit(*record);
        at += kHeader + record->body.size();
    }
}

// A text atom's characters: UTF-16, or 8-bit whose high bytes are zero.
std::u16string textOf(const Record& record) {
    std::u16string text;
    if (record.type == textBytes) {
        for (unsigned char byte : record.body) text += static_cast<char16_t>(byte);
    } else {
        for (size_t i = 0; i + 1 < record.body.size(); i += 2)
            text += static_cast<char16_t>(littleEndian(record.body, i, 2));
    }
    return text;
}

// The lines of one shape's or list entry's text: paragraphs and line breaks
// apart, empty ones dropped, field placeholders gone.
void addLines(std::u16string text, const std::set<size_t>& fieldPlaces,
              std::vector<std::string>& lines) {
    std::string line;
    auto flush = [&] {
        auto trimmed = Unicode::trimWhiteSpace(line);
        if (!trimmed.empty()) lines.emplace_back(trimmed);
        line.clear();
    };
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (fieldPlaces.count(i)) continue;
        if (c == 0x0D || c == 0x0B) {
            flush();
            continue;
        }
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        }
        if (c == 0x09 || c >= 0x20) Unicode::appendUTF8(line, c);
    }
    flush();
}

bool isField(uint16_t type) {
    return type == slideNumberField || type == dateTimeField || type == genericDateField ||
           type == footerField || type == headerField;
}

// The text of a slide or notes page, shape by shape: each text atom with the
// field placeholders that follow it dropped; an outline reference takes the
// referenced text of the slide list's entry (`listed`).
class PageReader {
  public:
    PageReader(const std::vector<std::u16string>& listed,
               const LocalTextExtractionCore::Checkpoint& checkpoint)
        : listed_(listed), checkpoint_(checkpoint) {}

    std::vector<std::string> lines;
    std::set<size_t> referenced;

    void read(std::string_view body, int depth = 0) {
        if (depth > kMostDepth) return;
        eachChild(body, [&](const Record& record) {
            if (checkpoint_ && ++records_ % 4096 == 0) checkpoint_();
            if (record.container) {
                finishText();
                read(record.body, depth + 1);
                finishText();
            } else if (record.type == textChars || record.type == textBytes) {
                finishText();
                text_ = textOf(record);
            } else if (isField(record.type) && text_) {
                fields_.insert(littleEndian(record.body, 0, 4));
            } else if (record.type == outlineTextRef) {
                finishText();
                const size_t index = littleEndian(record.body, 0, 4);
                if (index < listed_.size() && referenced.insert(index).second)
                    addLines(listed_[index], {}, lines);
            }
        });
        if (depth == 0) finishText();
    }

  private:
    void finishText() {
        if (text_) addLines(*text_, fields_, lines);
        text_.reset();
        fields_.clear();
    }

    const std::vector<std::u16string>& listed_;
    const LocalTextExtractionCore::Checkpoint& checkpoint_;
    std::optional<std::u16string> text_;
    std::set<size_t> fields_;
    size_t records_ = 0;
};

// One entry of a slide list: the page's persist reference, its id, and the
// texts the list keeps for it (older writers keep placeholders' text there).
struct ListEntry {
    uint32_t persist = 0, id = 0;
    std::vector<std::u16string> texts;
};

std::vector<ListEntry> slideList(std::string_view documentBody, uint16_t instance) {
    std::vector<ListEntry> entries;
    eachChild(documentBody, [&](const Record& list) {
        if (list.type != slideListWithText || list.instance != instance || !list.container) return;
        eachChild(list.body, [&](const Record& record) {
            if (record.type == slidePersist) {
                entries.push_back(
                    {littleEndian(record.body, 0, 4), littleEndian(record.body, 12, 4), {}});
            } else if ((record.type == textChars || record.type == textBytes) && !entries.empty()) {
                entries.back().texts.push_back(textOf(record));
            }
        });
    });
    return entries;
}

// Where each persist id's record starts: the newest edit's directory first,
// then each older one's for the ids it does not name. Nothing when the chain
// cannot be followed from its first edit.
std::optional<std::pair<std::map<uint32_t, uint32_t>, uint32_t>> persistOffsets(
    std::string_view stream, uint32_t firstEdit,
    const LocalTextExtractionCore::Checkpoint& checkpoint) {
    std::map<uint32_t, uint32_t> offsets;
    std::optional<uint32_t> documentRef;
    std::set<uint32_t> seen;
    for (uint32_t edit = firstEdit; seen.insert(edit).second;) {
        if (checkpoint) checkpoint();
        auto record = recordAt(stream, edit);
        if (!record || record->type != userEdit || record->body.size() < 28) break;
        // An edit that names an encryption session: the records are encrypted.
        if (record->body.size() >= 32 && littleEndian(record->body, 28, 4) != 0)
            throw UnreadablePackage{};
        if (!documentRef) documentRef = littleEndian(record->body, 16, 4);
        auto directory = recordAt(stream, littleEndian(record->body, 12, 4));
        if (directory && directory->type == persistDirectory) {
            std::string_view body = directory->body;
            for (size_t at = 0; at + 4 <= body.size();) {
                const uint32_t entry = littleEndian(body, at, 4);
                const uint32_t first = entry & 0xFFFFF, count = entry >> 20;
                at += 4;
                for (uint32_t k = 0; k < count && at + 4 <= body.size(); ++k, at += 4)
                    offsets.emplace(first + k, littleEndian(body, at, 4));
            }
        }
        const uint32_t older = littleEndian(record->body, 8, 4);
        if (older == 0) break;
        edit = older;
    }
    if (!documentRef) return std::nullopt;
    return std::make_pair(std::move(offsets), *documentRef);
}

}  // namespace

std::optional<std::string> pptText(std::string_view stream, std::string_view currentUser,
                                   int64_t textCharacters,
                                   const LocalTextExtractionCore::Checkpoint& checkpoint) {
    const std::vector<std::u16string> none;
    // Each page read once, however many entries name it.
    std::map<size_t, std::vector<std::string>> pages;
    auto linesAt =
        [&](std::optional<uint32_t> offset, uint16_t type,
            const std::vector<std::u16string>& listed) -> const std::vector<std::string>& {
        static const std::vector<std::string> empty;
        if (!offset) return empty;
        if (auto known = pages.find(*offset); known != pages.end()) return known->second;
        std::vector<std::string> lines;
        if (auto record = recordAt(stream, *offset); record && record->type == type) {
            PageReader reader(listed, checkpoint);
            reader.read(record->body);
            // List texts no shape refers to stand first, as their placeholders do.
            for (size_t i = 0; i < listed.size(); ++i)
                if (!reader.referenced.count(i)) addLines(listed[i], {}, lines);
            lines.insert(lines.end(), reader.lines.begin(), reader.lines.end());
        }
        return pages.emplace(*offset, std::move(lines)).first->second;
    };

    struct Page {
        std::optional<uint32_t> slide, notes;
        const std::vector<std::u16string>* listed;
    };
    std::vector<Page> order;
    std::vector<ListEntry> slides, notesPages;
    if (currentUser.size() >= 20 && littleEndian(currentUser, 12, 4) == kEncryptedToken)
        throw UnreadablePackage{};
    auto directory = currentUser.size() >= 20
                         ? persistOffsets(stream, littleEndian(currentUser, 16, 4), checkpoint)
                         : std::nullopt;
    std::optional<Record> documentRecord;
    if (directory) {
        const auto& offsets = directory->first;
        const uint32_t documentRef = directory->second;
        if (auto at = offsets.find(documentRef); at != offsets.end())
            documentRecord = recordAt(stream, at->second);
        if (documentRecord && documentRecord->type == document) {
            slides = slideList(documentRecord->body, 0);
            notesPages = slideList(documentRecord->body, 2);
            std::map<uint32_t, uint32_t> notesById;
            for (const auto& entry : notesPages) notesById.emplace(entry.id, entry.persist);
            auto offsetOf = [&](uint32_t persist) -> std::optional<uint32_t> {
                auto at = offsets.find(persist);
                return at == offsets.end() ? std::nullopt : std::optional<uint32_t>(at->second);
            };
            for (const auto& entry : slides) {
                Page page{offsetOf(entry.persist), std::nullopt, &entry.texts};
                // The slide's own record names its notes page by id.
                if (page.slide) {
                    if (auto record = recordAt(stream, *page.slide);
                        record && record->type == slide)
                        eachChild(record->body, [&](const Record& child) {
                            if (child.type != slideAtom) return;
                            auto notesEntry = notesById.find(littleEndian(child.body, 16, 4));
                            if (notesEntry != notesById.end())
                                page.notes = offsetOf(notesEntry->second);
                        });
                }
                order.push_back(page);
            }
        }
    }
    if (order.empty()) {
        // No edit to follow: the slides in the order the stream holds them.
        eachChild(stream, [&](const Record& record) {
            if (record.type == slide)
                order.push_back({static_cast<uint32_t>(record.at), std::nullopt, &none});
        });
    }

    BudgetedText out(textCharacters);
    const size_t kept = std::min(order.size(), Caps::slides);
    for (size_t s = 0; s < kept && !out.full(); ++s) {
        if (checkpoint) checkpoint();
        SectionWriter section(out, "Slide " + std::to_string(s + 1));
        for (const auto& line : linesAt(order[s].slide, slide, *order[s].listed)) {
            if (out.full()) break;
            section.line(line);
        }
        for (const auto& line : linesAt(order[s].notes, notes, none)) {
            if (out.full()) break;
            section.line(line);
        }
    }
    if (order.size() > kept)
        appendAfterBlankLine(out, truncationMark(order.size() - kept, "slides"));
    if (out.text().empty()) return std::nullopt;
    return out.release();
}

std::optional<std::string> extractPpt(Package& package, int64_t textCharacters) {
    // A presentation whose records are encrypted says so in a stream of its own.
    if (package.entry("EncryptedSummary")) throw UnreadablePackage{};
    auto currentUser = package.entry("Current User");
    if (currentUser && currentUser->size() >= 16 &&
        littleEndian(*currentUser, 12, 4) == kEncryptedToken)
        throw UnreadablePackage{};
    auto stream = package.entry("PowerPoint Document");
    if (!stream) return std::nullopt;
    return pptText(*stream, currentUser ? *currentUser : std::string_view(), textCharacters,
                   [&] { package.checkpoint(); });
}

}  // namespace OfficeFileExtractor
