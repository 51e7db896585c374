/*
 * Maps language codes to recognition model names, finds the model folder and lists what is
 * installed there, and answers script, package, usual-tag and common-word questions from constant
 * tables. modelFor first reads the code as a BCP-47 or POSIX tag (tagModel: strip modifier and
 * charset, split subtags, map the language, then pick a script variant), and otherwise accepts it
 * when it looks like a bare model name. scriptOf looks in kModelScripts, then falls back on the
 * naming rule of whole-script models; modelForScript and debianPackage build on it and on
 * kScriptModelCodes. The only mutable state is the test folder override, which folder() and
 * installed() read first.
 */
#include "Core/Platform/RecognitionModels.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include "Core/Platform/Owned.h"

namespace {

// Where Debian's packages install the models; the first that exists wins.
constexpr std::array<const char*, 3> kModelFolders{
    "/usr/share/tesseract-ocr/5/tessdata",
    "/usr/share/tesseract-ocr/4.00/tessdata",
    "/usr/share/tessdata",
};

// An installed file is the model name plus this suffix: "eng.traineddata" lists as "eng".
constexpr std::string_view kModelSuffix = ".traineddata";

// Models that are installed beside the language models but recognize no language.
constexpr std::array<std::string_view, 2> kNonLanguageModels{"osd", "equ"};

using Pair = std::pair<std::string_view, std::string_view>;

// Two-letter language subtags (ISO 639-1, and the retired "iw", "in") and the model
// of each language that has one. Three-letter subtags are model names already.
constexpr std::array kTwoLetterModels = std::to_array<Pair>({
    {"af", "afr"},     {"am", "amh"}, {"ar", "ara"}, {"as", "asm"}, {"az", "aze"}, {"be", "bel"},
    {"bg", "bul"},     {"bn", "ben"}, {"bo", "bod"}, {"br", "bre"}, {"bs", "bos"}, {"ca", "cat"},
    {"co", "cos"},     {"cs", "ces"}, {"cy", "cym"}, {"da", "dan"}, {"de", "deu"}, {"dv", "div"},
    {"dz", "dzo"},     {"el", "ell"}, {"en", "eng"}, {"eo", "epo"}, {"es", "spa"}, {"et", "est"},
    {"eu", "eus"},     {"fa", "fas"}, {"fi", "fin"}, {"fo", "fao"}, {"fr", "fra"}, {"fy", "fry"},
    {"ga", "gle"},     {"gd", "gla"}, {"gl", "glg"}, {"gu", "guj"}, {"he", "heb"}, {"hi", "hin"},
    {"hr", "hrv"},     {"ht", "hat"}, {"hu", "hun"}, {"hy", "hye"}, {"id", "ind"}, {"in", "ind"},
    {"is", "isl"},     {"it", "ita"}, {"iu", "iku"}, {"iw", "heb"}, {"ja", "jpn"}, {"jv", "jav"},
    {"ka", "kat"},     {"kk", "kaz"}, {"km", "khm"}, {"kn", "kan"}, {"ko", "kor"}, {"ku", "kmr"},
    {"ky", "kir"},     {"la", "lat"}, {"lb", "ltz"}, {"lo", "lao"}, {"lt", "lit"}, {"lv", "lav"},
    {"mi", "mri"},     {"mk", "mkd"}, {"ml", "mal"}, {"mn", "mon"}, {"mr", "mar"}, {"ms", "msa"},
    {"mt", "mlt"},     {"my", "mya"}, {"nb", "nor"}, {"ne", "nep"}, {"nl", "nld"}, {"nn", "nor"},
    {"no", "nor"},     {"oc", "oci"}, {"or", "ori"}, {"pa", "pan"}, {"pl", "pol"}, {"ps", "pus"},
    {"pt", "por"},     {"qu", "que"}, {"ro", "ron"}, {"ru", "rus"}, {"sa", "san"}, {"sd", "snd"},
    {"si", "sin"},     {"sk", "slk"}, {"sl", "slv"}, {"sq", "sqi"}, {"sr", "srp"}, {"su", "sun"},
    {"sv", "swe"},     {"sw", "swa"}, {"ta", "tam"}, {"te", "tel"}, {"tg", "tgk"}, {"th", "tha"},
    {"ti", "tir"},     {"tl", "tgl"}, {"to", "ton"}, {"tr", "tur"}, {"tt", "tat"}, {"ug", "uig"},
    {"uk", "ukr"},     {"ur", "urd"}, {"uz", "uzb"}, {"vi", "vie"}, {"yi", "yid"}, {"yo", "yor"},
    {"zh", "chi_sim"},
});

// Three-letter subtags whose model is named otherwise.
constexpr std::array kRenamedModels = std::to_array<Pair>({
    {"zho", "chi_sim"},
    {"cmn", "chi_sim"},
    {"nob", "nor"},
    {"nno", "nor"},
    {"fil", "fil"},
});

// Languages written in more than one script, by language model and script subtag.
struct ScriptVariant {
    // A base model as tagModel finds it from the language subtag, before any variant is chosen.
    std::string_view model;
    std::string_view script;  // lower case
    // The model that replaces the base one when the tag carries this script.
    std::string_view variant;
};
// Matched after the language lookup: "uz-Cyrl" gives uzb, then uzb_cyrl. A script subtag not
// listed keeps the base model, so "sr-Cyrl" stays srp.
constexpr std::array kScriptVariants = std::to_array<ScriptVariant>({
    {"chi_sim", "hant", "chi_tra"},
    {"srp", "latn", "srp_latn"},
    {"uzb", "cyrl", "uzb_cyrl"},
    {"aze", "cyrl", "aze_cyrl"},
});

// Regions that write Chinese in traditional characters when no script is given.
constexpr std::array<std::string_view, 3> kTraditionalChineseRegions{"tw", "hk", "mo"};

// The script of each language model, named as the script detector names it.
constexpr std::array kModelScripts = std::to_array<Pair>({
    {"afr", "Latin"},      {"aze", "Latin"},
    {"bos", "Latin"},      {"bre", "Latin"},
    {"cat", "Latin"},      {"ceb", "Latin"},
    {"ces", "Latin"},      {"cos", "Latin"},
    {"cym", "Latin"},      {"dan", "Latin"},
    {"deu", "Latin"},      {"eng", "Latin"},
    {"enm", "Latin"},      {"epo", "Latin"},
    {"est", "Latin"},      {"eus", "Latin"},
    {"fao", "Latin"},      {"fil", "Latin"},
    {"fin", "Latin"},      {"fra", "Latin"},
    {"frm", "Latin"},      {"fry", "Latin"},
    {"gla", "Latin"},      {"gle", "Latin"},
    {"glg", "Latin"},      {"hat", "Latin"},
    {"hrv", "Latin"},      {"hun", "Latin"},
    {"ind", "Latin"},      {"isl", "Latin"},
    {"ita", "Latin"},      {"ita_old", "Latin"},
    {"jav", "Latin"},      {"kmr", "Latin"},
    {"lat", "Latin"},      {"lav", "Latin"},
    {"lit", "Latin"},      {"ltz", "Latin"},
    {"mlt", "Latin"},      {"mri", "Latin"},
    {"msa", "Latin"},      {"nld", "Latin"},
    {"nor", "Latin"},      {"oci", "Latin"},
    {"pol", "Latin"},      {"por", "Latin"},
    {"que", "Latin"},      {"ron", "Latin"},
    {"slk", "Latin"},      {"slv", "Latin"},
    {"spa", "Latin"},      {"spa_old", "Latin"},
    {"sqi", "Latin"},      {"srp_latn", "Latin"},
    {"sun", "Latin"},      {"swa", "Latin"},
    {"swe", "Latin"},      {"tgl", "Latin"},
    {"ton", "Latin"},      {"tur", "Latin"},
    {"uzb", "Latin"},      {"vie", "Latin"},
    {"yor", "Latin"},      {"aze_cyrl", "Cyrillic"},
    {"bel", "Cyrillic"},   {"bul", "Cyrillic"},
    {"kaz", "Cyrillic"},   {"kir", "Cyrillic"},
    {"mkd", "Cyrillic"},   {"mon", "Cyrillic"},
    {"rus", "Cyrillic"},   {"srp", "Cyrillic"},
    {"tat", "Cyrillic"},   {"tgk", "Cyrillic"},
    {"ukr", "Cyrillic"},   {"uzb_cyrl", "Cyrillic"},
    {"ell", "Greek"},      {"grc", "Greek"},
    {"chi_sim", "Han"},    {"chi_tra", "Han"},
    {"jpn", "Japanese"},   {"kor", "Korean"},
    {"ara", "Arabic"},     {"fas", "Arabic"},
    {"pus", "Arabic"},     {"snd", "Arabic"},
    {"uig", "Arabic"},     {"urd", "Arabic"},
    {"heb", "Hebrew"},     {"yid", "Hebrew"},
    {"hin", "Devanagari"}, {"mar", "Devanagari"},
    {"nep", "Devanagari"}, {"san", "Devanagari"},
    {"tha", "Thai"},       {"hye", "Armenian"},
    {"kat", "Georgian"},   {"ben", "Bengali"},
    {"asm", "Bengali"},    {"guj", "Gujarati"},
    {"pan", "Gurmukhi"},   {"tam", "Tamil"},
    {"tel", "Telugu"},     {"kan", "Kannada"},
    {"mal", "Malayalam"},  {"sin", "Sinhala"},
    {"ori", "Oriya"},      {"khm", "Khmer"},
    {"lao", "Lao"},        {"mya", "Myanmar"},
    {"bod", "Tibetan"},    {"dzo", "Tibetan"},
    {"amh", "Ethiopic"},   {"tir", "Ethiopic"},
    {"syr", "Syriac"},     {"div", "Thaana"},
    {"chr", "Cherokee"},   {"iku", "Canadian_Aboriginal"},
});

// Whole-script models whose script the detector names otherwise.
constexpr std::array kScriptModelScripts = std::to_array<Pair>({
    {"HanS", "Han"},
    {"HanT", "Han"},
    {"Hangul", "Korean"},
});

// Language models that Debian ships besides those in kModelScripts: variants that
// automatic choice leaves out.
constexpr std::array<std::string_view, 6> kOtherLanguageModels{
    "frk", "kat_old", "chi_sim_vert", "chi_tra_vert", "jpn_vert", "kor_vert"};

// Whole-script models and the ISO 15924 code that names their Debian package.
constexpr std::array kScriptModelCodes = std::to_array<Pair>({
    {"Arabic", "arab"},
    {"Armenian", "armn"},
    {"Bengali", "beng"},
    {"Canadian_Aboriginal", "cans"},
    {"Cherokee", "cher"},
    {"Cyrillic", "cyrl"},
    {"Devanagari", "deva"},
    {"Ethiopic", "ethi"},
    {"Fraktur", "frak"},
    {"Georgian", "geor"},
    {"Greek", "grek"},
    {"Gujarati", "gujr"},
    {"Gurmukhi", "guru"},
    {"Hangul", "hang"},
    {"Hangul_vert", "hang-vert"},
    {"HanS", "hans"},
    {"HanS_vert", "hans-vert"},
    {"HanT", "hant"},
    {"HanT_vert", "hant-vert"},
    {"Hebrew", "hebr"},
    {"Japanese", "jpan"},
    {"Japanese_vert", "jpan-vert"},
    {"Kannada", "knda"},
    {"Khmer", "khmr"},
    {"Lao", "laoo"},
    {"Latin", "latn"},
    {"Malayalam", "mlym"},
    {"Myanmar", "mymr"},
    {"Oriya", "orya"},
    {"Sinhala", "sinh"},
    {"Syriac", "syrc"},
    {"Tamil", "taml"},
    {"Telugu", "telu"},
    {"Thaana", "thaa"},
    {"Thai", "thai"},
    {"Tibetan", "tibt"},
    {"Vietnamese", "viet"},
});

// The tag shown beside a model in the client's list of installed languages.
constexpr std::array kUsualTags = std::to_array<Pair>({
    {"eng", "en-US"},
    {"fra", "fr-FR"},
    {"deu", "de-DE"},
    {"spa", "es-ES"},
    {"ita", "it-IT"},
    {"por", "pt-BR"},
    {"chi_sim", "zh-Hans"},
    {"chi_tra", "zh-Hant"},
    {"jpn", "ja-JP"},
    {"kor", "ko-KR"},
    {"rus", "ru-RU"},
    {"ukr", "uk-UA"},
});

// The most frequent words of each language, lower case, separated by spaces.
// Words shared between languages are kept (a word common to several counts for
// each in share); words with diacritics too, which a model of another language
// of the script may read otherwise. Words of one letter are left out: a page of
// another script read with a Latin model shows many.
struct CommonWords {
    // The model name these words belong to; isCommonWord matches it exactly.
    std::string_view model;
    // Single words separated by single spaces, split again on each isCommonWord call.
    std::string_view words;
};
// Twelve languages; only isCommonWord and modelsWithCommonWords read this table.
constexpr std::array kCommonWords = std::to_array<CommonWords>({
    {"eng",
     "the of and to in is that for it as was with be by on not he this are or his from at "
     "which but have an they you were her she there been if their has will would what can "
     "your we all when who more do one any should must these may into than them its our "
     "only also about out so up no my me him how other some such each then those through "
     "under over after before because between without however"},
    {"fra",
     "le la les de des du un une et est en que qui dans pour pas sur au aux avec ce cette "
     "ces il elle ils sont par ne plus peut vous nous on se son sa ses mais ou leur été "
     "être avoir très tout comme si fait lui même faire sans aussi tous toutes votre vos "
     "notre nos cela ici où alors donc encore autre après avant entre chez dont lorsque "
     "puis quand deux bien sous depuis leurs mon je tu elles déjà"},
    {"deu",
     "der die und in den von zu das mit sich des auf für ist im dem nicht ein eine als "
     "auch es an werden aus er hat dass sie nach wird bei einer um am sind noch wie einem "
     "über einen so zum war haben nur oder aber vor zur bis mehr durch man sein wurde du "
     "wenn dieser kann ich wir ihr diese dieses zwischen wieder schon immer unter ohne "
     "gegen alle keine können muss soll seine ihre ihren dann damit hier jetzt"},
    {"spa",
     "de la que el en los del se las por un para con no una su al lo como más pero sus le "
     "ya este porque esta entre cuando muy sin sobre también me hasta hay donde desde todo "
     "nos todos uno les ni otros ese eso ante ellos esto antes algunos unos yo otro es "
     "puede cada está son fue ser han hace así bien debe mismo otra después usted tiene "
     "hacer solo tanto dos vez aquí"},
    {"ita",
     "di il la che in per un del non una sono da con si al le della gli come ma nel ha "
     "alla anche lo dei delle questo più se ci nella essere dal sul ogni degli questa tra "
     "loro hanno quando mi"},
    {"por",
     "de que do da em um para com não uma os no se na por mais as dos como mas foi ao ele "
     "das tem seu sua ou ser quando muito há nos já está eu também só pelo pela até isso "
     "ela entre era depois sem mesmo aos ter seus quem nas esse eles você essa nem suas "
     "pode"},
    {"nld",
     "de en van ik te dat die in een hij het niet zijn is was op aan met als voor had er "
     "maar om hem dan zou of wat mijn men dit zo door over ze zich bij ook tot je uit daar "
     "haar naar hoe heeft hebben deze want nog zal zij nu geen omdat iets worden toch al "
     "waren veel meer wordt kunnen ons"},
    {"swe",
     "och det att en jag hon som han på den med var sig för så till är men ett om hade de "
     "av mig du henne då sin nu har inte hans honom skulle hennes där min man vid kunde "
     "något från ut när efter upp vi dem vara vad över än dig kan sina här mot alla under "
     "någon eller allt mycket sedan denna detta utan varit hur ingen"},
    {"dan",
     "og jeg det at en den til er som på de med han af for ikke der var mig sig men et har "
     "om vi min havde ham hun nu over da fra du ud sin dem os op man hans hvor eller hvad "
     "skal selv her alle vil blev kunne ind når være dog noget ville jo deres efter ned "
     "skulle denne end dette også"},
    {"nor",
     "og jeg det at en et den til er som på de med han av ikke der så var meg seg men har "
     "om vi min hadde hun nå over da ved fra du ut sin dem oss opp man kan hans hvor eller "
     "hva skal selv her alle vil bli ble kunne inn når være noen noe ville deres etter ned "
     "skulle denne for deg mot hvorfor dette disse uten hvordan ingen også"},
    {"pol",
     "nie na się do to że jest jak co ale po tak od za dla ja jego przez są czy już może "
     "tym jej by ich tylko jako ten który lub oraz bardzo też gdy jednak także aby tego "
     "które która będzie"},
    {"ces",
     "se na je že to do jako ale pro by tak jsou jsem po jeho co jak které který která za "
     "od už jen tom ve bylo byl být nebo podle pokud také když této tento jejich než mezi "
     "však při"},
});

// A function-local static, built on first use; empty means no override, so folder() searches
// kModelFolders.
std::string& folderForTests() {
    static std::string folder;
    return folder;
}

// Linear search returning the first matching value, or an empty view when the key is absent. No
// table holds an empty value, so callers read empty as not found.
std::string_view lookUp(const auto& table, std::string_view key) {
    for (const auto& [from, to] : table)
        if (from == key) return to;
    return {};
}

// Each byte goes through unsigned char, since std::tolower is undefined for negative values other
// than EOF. Non-ASCII bytes of UTF-8 stay as they are.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Takes the classifier as a function pointer (std::isalnum, std::isalpha, std::isdigit) and casts
// each byte to unsigned char for the same reason as lower. Empty text passes, so callers check
// length first.
bool allOf(std::string_view text, int (*test)(int)) {
    return std::all_of(text.begin(), text.end(),
                       [test](char c) { return test(static_cast<unsigned char>(c)) != 0; });
}

// A model name stands for itself; it must look like one (no path characters).
bool looksLikeModelName(std::string_view code) {
    // Letters, digits and '_' are tested by ASCII range, not by locale, and case is kept: "Latin"
    // fails as a tag (five letters) and is returned unchanged by modelFor.
    if (code.empty() || code.size() > 32) return false;
    return std::all_of(code.begin(), code.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_';
    });
}

// The model for a BCP-47 tag (subtags split by "-", or by "_" in the POSIX form,
// which may also end in ".charset" and "@modifier"), or nothing when it is none.
std::optional<std::string> tagModel(std::string_view code) {
    // The modifier is cut before the charset: "sr_RS.UTF-8@latin" becomes "sr_RS.UTF-8", then
    // "sr_RS".
    if (const size_t modifier = code.find('@'); modifier != std::string_view::npos)
        code = code.substr(0, modifier);
    if (const size_t charset = code.find('.'); charset != std::string_view::npos)
        code = code.substr(0, charset);

    // The loop below always pushes at least one subtag or returns, so subtags[0] exists afterward.
    std::vector<std::string> subtags;
    size_t start = 0;
    while (true) {
        // Both separators are accepted anywhere, so "en_GB" and "en-GB" read alike.
        const size_t end = code.find_first_of("-_", start);
        const std::string_view subtag = code.substr(start, end - start);
        // An empty subtag ("en--GB", a trailing "-", or an empty code), one longer than eight
        // characters, or one with punctuation rejects the whole code as a tag.
        if (subtag.empty() || subtag.size() > 8 || !allOf(subtag, std::isalnum))
            return std::nullopt;
        // Subtags are lowered so table lookups and script comparisons ignore case: "ZH-hant" reads
        // as "zh", "hant".
        subtags.push_back(lower(subtag));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }

    // Only 2- or 3-letter languages are read as tags; "latin" or "x1" fall through to the
    // model-name check in modelFor.
    const std::string& language = subtags[0];
    if (language.size() < 2 || language.size() > 3 || !allOf(language, std::isalpha))
        return std::nullopt;
    std::string script, region;
    size_t next = 1;
    // A script subtag is exactly four letters right after the language, as in "zh-Hant".
    if (next < subtags.size() && subtags[next].size() == 4 && allOf(subtags[next], std::isalpha))
        script = subtags[next++];
    // A region is two letters ("GB") or three digits ("419"), so "es-419" gives spa.
    if (next < subtags.size() &&
        ((subtags[next].size() == 2 && allOf(subtags[next], std::isalpha)) ||
         (subtags[next].size() == 3 && allOf(subtags[next], std::isdigit))))
        region = subtags[next++];
    // Anything after the region (variants, extensions, private use) leaves the
    // model as it is; a three-letter subtag right after the language does not
    // belong to a tag we read ("chi_sim" is a model name, not a tag).
    if (next == 1 && subtags.size() > 1 && subtags[1].size() == 3 &&
        allOf(subtags[1], std::isalpha))
        return std::nullopt;

    std::string model;
    if (language.size() == 2) {
        // An unknown two-letter language is no tag; modelFor may still return it unchanged,
        // because "xx" looks like a model name.
        const std::string_view found = lookUp(kTwoLetterModels, language);
        if (found.empty()) return std::nullopt;
        model = found;
    } else {
        const std::string_view renamed = lookUp(kRenamedModels, language);
        // A three-letter language is taken as the model name unless renamed: "zho" gives chi_sim,
        // "eng" stays eng, and an unknown "abc" gives "abc".
        model = renamed.empty() ? language : std::string(renamed);
    }
    // The region picks traditional characters only when no script was given: "zh-TW" gives
    // chi_tra, but "zh-Hans-TW" keeps chi_sim.
    if (model == "chi_sim" && script.empty() &&
        std::find(kTraditionalChineseRegions.begin(), kTraditionalChineseRegions.end(), region) !=
            kTraditionalChineseRegions.end())
        script = "hant";
    // The empty script of a tag without one matches no variant, so the base model is returned.
    for (const ScriptVariant& variant : kScriptVariants)
        if (variant.model == model && variant.script == script) return std::string(variant.variant);
    return model;
}

}  // namespace

namespace RecognitionModels {

// Passing an empty folder clears the override, since folder() treats empty as unset.
void setFolderForTests(std::string folder) {
    folderForTests() = std::move(folder);
}

// The override wins even when that folder does not exist.
std::string folder() {
    if (!folderForTests().empty()) return folderForTests();
    for (const char* folder : kModelFolders) {
        struct stat st {};
        // stat follows symbolic links, so a link to a directory counts.
        if (::stat(folder, &st) == 0 && S_ISDIR(st.st_mode)) return folder;
    }
    // When no candidate exists the first is returned anyway; installed() then fails to open it and
    // gives nothing.
    return kModelFolders[0];
}

std::optional<std::vector<std::string>> installed() {
    Owned<DIR, ::closedir> dir(::opendir(folder().c_str()));
    // Nothing marks an unreadable folder; an opened folder without models gives an empty list
    // instead.
    if (!dir) return std::nullopt;
    std::vector<std::string> models;
    while (const dirent* entry = ::readdir(dir.get())) {
        std::string_view name = entry->d_name;
        // A bare ".traineddata" is skipped, as it would leave an empty name.
        if (name.size() <= kModelSuffix.size() || !name.ends_with(kModelSuffix)) continue;
        name.remove_suffix(kModelSuffix.size());
        // Models that recognize no language are skipped, so every name listed is a model a
        // language or script can be read with.
        if (std::find(kNonLanguageModels.begin(), kNonLanguageModels.end(), name) !=
            kNonLanguageModels.end())
            continue;
        models.emplace_back(name);
    }
    // readdir returns entries in no set order; sorting makes the list the same on every call.
    std::sort(models.begin(), models.end());
    return models;
}

std::optional<std::string> modelFor(std::string_view code) {
    // The tag is tried first so "en" gives eng rather than the literal "en".
    if (std::optional<std::string> model = tagModel(code)) return model;
    // The code itself is returned as given, case kept; whether it is installed is not checked.
    if (looksLikeModelName(code)) return std::string(code);
    return std::nullopt;
}

// "srp" gives Cyrillic and "srp_latn" Latin; "HanS" is not in kModelScripts but passes
// isScriptModel and maps to Han; "Latin" maps to itself; "frk" or "HanS_vert" give empty.
std::string_view scriptOf(std::string_view model) {
    if (const std::string_view script = lookUp(kModelScripts, model); !script.empty())
        return script;
    if (!isScriptModel(model)) return {};
    if (const std::string_view script = lookUp(kScriptModelScripts, model); !script.empty())
        return script;
    // A whole-script model not renamed above is named by its own script.
    return model;
}

std::optional<std::string> modelForScript(std::string_view script) {
    // The first match in kScriptModelCodes' order wins: "Han" gives HanS before HanT, "Korean"
    // gives Hangul. A script no whole-script model writes gives nothing.
    for (const auto& [model, code] : kScriptModelCodes)
        if (isScriptModel(model) && scriptOf(model) == script) return std::string(model);
    return std::nullopt;
}

bool isScriptModel(std::string_view model) {
    // Whole-script models are named by their script, in upper camel case; the
    // vertical-text variants ("HanS_vert") are left out of automatic choices.
    return !model.empty() && std::isupper(static_cast<unsigned char>(model[0])) &&
           model.find('_') == std::string_view::npos;
}

// "HanS_vert" maps through kScriptModelCodes to "tesseract-ocr-script-hans-vert".
std::optional<std::string> debianPackage(std::string_view model) {
    if (const std::string_view code = lookUp(kScriptModelCodes, model); !code.empty())
        return "tesseract-ocr-script-" + std::string(code);
    // Only language models listed in kModelScripts or kOtherLanguageModels get a package; an
    // unknown name gives nothing.
    if (lookUp(kModelScripts, model).empty() &&
        std::find(kOtherLanguageModels.begin(), kOtherLanguageModels.end(), model) ==
            kOtherLanguageModels.end())
        return std::nullopt;
    std::string name(model);
    // Underscores become hyphens in package names: "chi_sim" gives "tesseract-ocr-chi-sim".
    std::replace(name.begin(), name.end(), '_', '-');
    return "tesseract-ocr-" + name;
}

// The word must match exactly, so callers pass it in lower case; a model without an entry in
// kCommonWords always gives false.
bool isCommonWord(std::string_view model, std::string_view word) {
    for (const CommonWords& language : kCommonWords) {
        if (language.model != model) continue;
        // Walks the space-separated list without copying; at = end + 1 past the last word ends the
        // loop.
        for (size_t at = 0; at < language.words.size();) {
            size_t end = language.words.find(' ', at);
            if (end == std::string_view::npos) end = language.words.size();
            if (language.words.substr(at, end - at) == word) return true;
            at = end + 1;
        }
    }
    return false;
}

// The views point into the constant table, so they stay valid for the life of the program.
std::vector<std::string_view> modelsWithCommonWords() {
    std::vector<std::string_view> models;
    for (const CommonWords& language : kCommonWords) models.push_back(language.model);
    return models;
}

// Empty when the model has no usual tag.
std::string_view usualTag(std::string_view model) {
    return lookUp(kUsualTags, model);
}

}  // namespace RecognitionModels
