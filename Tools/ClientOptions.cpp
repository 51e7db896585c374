/*
 * Turns the argument list into an Options value, reports any command line it cannot run as a
 * UsageError, and holds the help and version text. parse walks the arguments once. Options in
 * kValueOptions go to setValue, the rest go to setFlag, and everything else is gathered as an
 * operand. It then takes the first operand as the operation and checks the options against it.
 * Options may follow operands, and a later value replaces an earlier one.
 */
#include "Tools/ClientOptions.h"

#include <cerrno>
#include <cstdlib>

#include "Tools/ClientInputs.h"

namespace ClientOptions {

// QUENLY_VERSION is pasted in by the preprocessor, so it must be defined as a string literal when
// this file is built.
const char* const versionText = "quenly-ocr " QUENLY_VERSION "\n";

const char* const helpText =
    "usage: quenly-ocr extract [OPTIONS] FILE|FOLDER|- ...\n"
    "       quenly-ocr recognize [OPTIONS] FILE|FOLDER|- ...\n"
    "       quenly-ocr prepare\n"
    "       quenly-ocr --list-languages | --help | --version\n"
    "\n"
    "Reads the text of files on this machine through the QuenlyOCRWorker process.\n"
    "  extract    text of PDF, DOCX, XLSX, PPTX, OpenDocument (ODT, ODS, ODP), EPUB, RTF,\n"
    "             Word, Excel and PowerPoint 97-2003 (DOC, XLS, PPT), HTML and plain-text\n"
    "             files (kind from the extension, else from the bytes)\n"
    "  recognize  optical character recognition of images and PDFs\n"
    "  prepare    load the recognizer once and say whether it works\n"
    "\n"
    "Options (before or after the files; --opt=value works too; -- ends the options):\n"
    "  -r, --recursive          read the files inside folders, and their folders\n"
    "  -o, --output-dir DIR     write one DIR/NAME.txt per input instead of standard output;\n"
    "                           names that would repeat or replace an input get -2, -3...\n"
    "      --json               one JSON line per file: {\"path\":...,\"response\":...},\n"
    "                           the answers after the first under \"more\"\n"
    "  -j, --jobs N             workers run side by side (default: one per core)\n"
    "  -q, --quiet              no progress lines, and no notes of files without text or\n"
    "                           of the cuts asked for\n"
    "  -k, --kind K             extract: pdf, docx, xlsx, pptx, odt, ods, odp, epub, rtf, doc,\n"
    "                           xls, ppt, html or text, in any letter case, or an extension\n"
    "                           (txt, htm, md...)\n"
    "      --max-characters N   extract: stop after N characters (default: the whole text)\n"
    "      --max-pages N        extract: PDF pages read (default: all);\n"
    "                           recognize: pages read (default 10, at most 100)\n"
    "      --max-bytes N        extract: largest file accepted (default 2 GiB; HTML 256 MiB)\n"
    "      --max-entry-bytes N  extract: largest part of a package unpacked (default 64 MiB)\n"
    "      --ocr auto|always|never\n"
    "                           extract: recognize the PDF pages that hold no text (auto,\n"
    "                           the default), every page (always), or none (never)\n"
    "      --pages 3-7,10       PDF pages to read, in ascending order (5- : to the end)\n"
    "  -l, --languages L1,L2    recognize, and extract's --ocr: languages such as\n"
    "                           en-US,fr-FR or eng,fra\n"
    "      --list-languages     print the installed recognition languages\n"
    "      --worker PATH        the worker executable to run\n"
    "  -h, --help               this text\n"
    "      --version            the version\n"
    "\n"
    "A file name of - reads standard input.\n"
    "extract reads a long text a window at a time and writes it as it comes, a PDF from\n"
    "its first page on; a file's workers take at most 8 s of processor time, or 1 s per\n"
    "KiB of the file when that is more, past its first window.\n"
    "Exit status: 0 when every file was read (cuts asked for with --max-pages or\n"
    "--max-characters included), 1 when any file failed, was refused, was cut by a limit\n"
    "not asked for or could not be written (each said on standard error), 2 for usage\n"
    "errors. A reader that closes the pipe early ends the run quietly.\n";

namespace {

// Reads a decimal count of at least `least`, or throws naming the option. errno is cleared first
// so that ERANGE can only come from this strtoll. Empty text is refused because strtoll would read
// it as 0 with nothing left over. Trailing characters are refused: with "4x", end stops at 'x'.
// strtoll skips leading blanks and takes a sign, so " +5" reads as 5.
int64_t count(const std::string& option, const std::string& text, int64_t least) {
    char* end = nullptr;
    errno = 0;
    long long value = std::strtoll(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno == ERANGE || value < least)
        throw UsageError{option + " needs a whole number of at least " + std::to_string(least) +
                         ", not '" + text + "'"};
    return value;
}

// Splits at commas and drops empty pieces: "eng,,fra," gives eng and fra, and "" gives nothing.
// The loop runs while start <= size so that the piece after the last comma is taken.
std::vector<std::string> splitList(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        if (comma > start) out.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    return out;
}

// Long names of the options that take a value, with their short letters.
struct ValueOption {
    const char* name;
    // 0 when the option has no short form.
    char letter;
};
// An option needs a value exactly when its long name or letter is listed here. Every other option
// is a flag for setFlag.
constexpr ValueOption kValueOptions[] = {
    {"output-dir", 'o'},    {"jobs", 'j'},      {"kind", 'k'},
    {"max-characters", 0},  {"max-pages", 0},   {"max-bytes", 0},
    {"max-entry-bytes", 0}, {"languages", 'l'}, {"worker", 0},
    {"pages", 0},           {"ocr", 0},
};

// Checks and stores one value by its long name, so short and long spellings end in the same place.
// ocrGiven records that --ocr was written at all, because the stored value cannot tell a given
// auto from the default.
void setValue(Options& o, const std::string& name, const std::string& value, bool& ocrGiven) {
    const std::string option = "--" + name;
    if (name == "output-dir") {
        if (value.empty()) throw UsageError{"--output-dir needs a folder"};
        o.outputDir = value;
    } else if (name == "jobs") {
        // Counts above 1024 are lowered to 1024, so -j 5000 runs 1024 workers. A count below 1 is
        // a usage error.
        o.jobs = static_cast<unsigned>(std::min<int64_t>(count(option, value, 1), 1024));
    } else if (name == "kind") {
        o.kind = ClientInputs::kindForWord(value);
        if (!o.kind)
            throw UsageError{"unknown kind '" + value +
                             "' (pdf, docx, xlsx, pptx, odt, ods, odp, epub, rtf, doc, xls, ppt, "
                             "html, text, or an extension such as txt)"};
    } else if (name == "max-characters") {
        o.maxCharacters = count(option, value, 1);
    } else if (name == "max-pages") {
        o.maxPages = count(option, value, 1);
    } else if (name == "max-bytes") {
        o.maxBytes = count(option, value, 1);
    } else if (name == "max-entry-bytes") {
        o.maxEntryBytes = count(option, value, 1);
    } else if (name == "languages") {
        // A later --languages replaces the list rather than adding to it.
        o.languages = splitList(value);
    } else if (name == "worker") {
        o.worker = value;
    } else if (name == "pages") {
        std::optional<PageSelection> pages = PageSelection::parse(value);
        // A selection covering every page is refused, because parse reads an every-page selection
        // as --pages not given.
        if (!pages || pages->everyPage())
            throw UsageError{
                "--pages needs page numbers and ranges in ascending order, such "
                "as 3-7,10 or 5-, not '" +
                value + "'"};
        o.pages = std::move(*pages);
    } else if (name == "ocr") {
        if (value == "auto")
            o.ocr = Ocr::automatic;
        else if (value == "always")
            o.ocr = Ocr::always;
        else if (value == "never")
            o.ocr = Ocr::never;
        else
            throw UsageError{"--ocr takes auto, always or never, not '" + value + "'"};
        ocrGiven = true;
    }
}

// Sets the named flag and returns true, or returns false for a name that is no flag so the caller
// can report it. The three mode flags also set modeOption, and when several are given the last
// one's mode stands.
bool setFlag(Options& o, const std::string& name, bool& modeOption) {
    if (name == "recursive")
        o.recursive = true;
    else if (name == "json")
        o.json = true;
    else if (name == "quiet")
        o.quiet = true;
    else if (name == "help")
        modeOption = true, o.mode = Mode::help;
    else if (name == "version")
        modeOption = true, o.mode = Mode::version;
    else if (name == "list-languages")
        modeOption = true, o.mode = Mode::listLanguages;
    else
        return false;
    return true;
}

// Finds a long name in kValueOptions. Null means the name takes no value.
const ValueOption* valueOption(const std::string& name) {
    for (const auto& v : kValueOptions)
        if (name == v.name) return &v;
    return nullptr;
}

// Finds the value option with this short letter. Null for letters that are flags or unknown.
const ValueOption* valueLetter(char letter) {
    for (const auto& v : kValueOptions)
        if (v.letter == letter) return &v;
    return nullptr;
}

// Short letters of the flags. Any other letter gives "", which the caller reports as unknown.
std::string flagForLetter(char letter) {
    switch (letter) {
        case 'r':
            return "recursive";
        case 'q':
            return "quiet";
        case 'h':
            return "help";
        default:
            return "";
    }
}

}  // namespace

Options parse(const std::vector<std::string>& args) {
    Options o;
    bool modeOption = false;  // --help, --version or --list-languages seen
    bool ocrGiven = false;
    std::vector<std::string> operands;
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Takes the following argument as the value whatever it looks like, so -o -x writes to a
        // folder named -x. Running out of arguments is a usage error.
        auto next = [&](const std::string& option) -> std::string {
            if (i + 1 >= args.size()) throw UsageError{option + " needs a value"};
            return args[++i];
        };
        // Operands are "-", one-character arguments, anything not starting with '-', and every
        // argument after "--".
        if (optionsEnded || arg == "-" || arg.size() < 2 || arg[0] != '-') {
            operands.push_back(arg);
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg.rfind("--", 0) == 0) {
            std::string name = arg.substr(2);
            std::optional<std::string> value;
            // --name=value splits at the first '='. An empty value is still passed on, so --jobs=
            // fails in count.
            if (size_t eq = name.find('='); eq != std::string::npos) {
                value = name.substr(eq + 1);
                name.resize(eq);
            }
            if (valueOption(name)) {
                setValue(o, name, value ? *value : next("--" + name), ocrGiven);
            } else if (value || !setFlag(o, name, modeOption)) {
                throw UsageError{value ? "--" + name + " takes no value"
                                       : "unknown option '" + arg + "'"};
            }
        } else {
            // Short letters, bundled (-rq) or with an attached value (-j4, -oDIR).
            for (size_t k = 1; k < arg.size(); ++k) {
                char letter = arg[k];
                // A value letter takes the rest of the argument, or the next argument when nothing
                // follows, and ends the bundle: -rqj4 sets recursive, quiet and jobs 4.
                if (const ValueOption* v = valueLetter(letter)) {
                    std::string rest = arg.substr(k + 1);
                    setValue(o, v->name, rest.empty() ? next(std::string("-") + letter) : rest,
                             ocrGiven);
                    break;
                }
                std::string flag = flagForLetter(letter);
                if (flag.empty() || !setFlag(o, flag, modeOption))
                    throw UsageError{std::string("unknown option '-") + letter + "'"};
            }
        }
    }
    // A mode option ends parsing with no operation needed. No other option is checked then, and
    // only --list-languages refuses operands.
    if (modeOption) {
        if (!operands.empty() && o.mode == Mode::listLanguages)
            throw UsageError{"--list-languages takes no files"};
        return o;
    }
    if (operands.empty()) throw UsageError{"no operation given (extract, recognize, prepare)"};
    // The first operand is the operation, even when it comes after "--". The rest are files,
    // folders or "-".
    const std::string op = operands.front();
    operands.erase(operands.begin());
    if (op == "extract" || op == "extractText")
        o.mode = Mode::extract;
    else if (op == "recognize")
        o.mode = Mode::recognize;
    else if (op == "prepare")
        o.mode = Mode::prepare;
    else
        throw UsageError{"unknown operation '" + op + "' (extract, recognize, prepare)"};

    if (o.mode == Mode::prepare && !operands.empty()) throw UsageError{"prepare takes no files"};
    if (o.mode != Mode::prepare && operands.empty()) throw UsageError{op + " needs a FILE"};
    int dashes = 0;
    for (const auto& operand : operands) dashes += operand == "-";
    if (dashes > 1) throw UsageError{"standard input (-) can be read once"};
    // These checks test whether a limit was given at all, so --max-characters with recognize is
    // refused even with a valid value.
    if (o.mode != Mode::extract && (o.kind || o.maxCharacters || o.maxBytes || o.maxEntryBytes))
        throw UsageError{
            "--kind and the --max-characters/bytes/entry-bytes limits are for extract"};
    if (o.mode != Mode::extract && ocrGiven) throw UsageError{"--ocr is for extract"};
    if (o.mode == Mode::prepare && !o.pages.everyPage())
        throw UsageError{"--pages is for extract and recognize"};
    // extract with --ocr never recognizes nothing, so languages are refused there; the default
    // auto allows them.
    if (!o.languages.empty() &&
        !(o.mode == Mode::recognize || (o.mode == Mode::extract && o.ocr != Ocr::never)))
        throw UsageError{"--languages is for recognize, and for extract with --ocr"};
    if (o.json && o.outputDir) throw UsageError{"--json and --output-dir do not go together"};
    o.operands = std::move(operands);
    return o;
}

}  // namespace ClientOptions
