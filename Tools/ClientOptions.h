#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Core/Services/LocalTextExtractionCore.h"
#include "Core/Services/PageSelection.h"

// The command line of quenly-ocr, read to the conventions of its neighbours:
// options before or after operands, --opt=value, "--" ends the options, "-" is
// standard input.
namespace ClientOptions {

enum class Mode : uint8_t { prepare, recognize, extract, listLanguages, help, version };

// extract of a PDF: which pages are recognized. automatic: those without text.
enum class Ocr : uint8_t { automatic, always, never };

struct Options {
    Mode mode = Mode::help;
    std::vector<std::string> operands;  // files, folders, "-"
    bool recursive = false;
    bool json = false;
    bool quiet = false;
    std::optional<std::string> outputDir;
    std::optional<LocalTextExtractionCore::Kind> kind;
    std::vector<std::string> languages;
    std::optional<int64_t> maxPages;
    std::optional<int64_t> maxCharacters;
    std::optional<int64_t> maxBytes;
    std::optional<int64_t> maxEntryBytes;
    PageSelection pages;  // PDF pages; every page unless told
    Ocr ocr = Ocr::automatic;
    unsigned jobs = 0;   // 0: one worker per core
    std::string worker;  // empty: the installed or built worker
};

// A command line that cannot be run; exit status 2.
struct UsageError {
    std::string message;
};

Options parse(const std::vector<std::string>& arguments);

extern const char* const helpText;
extern const char* const versionText;

}  // namespace ClientOptions
