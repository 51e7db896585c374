/*
 * Lists the recognition models installed in the first model folder that exists, and maps language
 * tags or model names to model names and to package names. installed() reads only directory
 * entries and never loads the recognizer. modelFor() looks in the tag table first and then falls
 * back to the model names that table holds. debianPackage() builds a package name by rewriting the
 * model name as a string. The tables are constant, and the calls share no state.
 */
#include "Tools/ClientLanguages.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <string_view>
#include <utility>

#include "Core/Platform/Owned.h"

namespace ClientLanguages {

namespace {

// Where Debian's packages install the models; the first that exists is the worker's.
constexpr const char* kModelDirectories[] = {
    "/usr/share/tesseract-ocr/5/tessdata",
    "/usr/share/tesseract-ocr/4.00/tessdata",
    "/usr/share/tessdata",
};
// Every model file name ends with this. An entry named exactly this, or shorter, is not a model
// and is passed over.
constexpr std::string_view kSuffix = ".traineddata";

// Language subtags and the model each needs; each model is one Debian package.
constexpr std::pair<std::string_view, std::string_view> kLanguageModels[] = {
    {"en", "eng"},          {"fr", "fra"},          {"de", "deu"},        {"es", "spa"},
    {"it", "ita"},          {"pt", "por"},          {"nl", "nld"},        {"ru", "rus"},
    {"uk", "ukr"},          {"ja", "jpn"},          {"ko", "kor"},        {"pl", "pol"},
    {"cs", "ces"},          {"sk", "slk"},          {"sv", "swe"},        {"da", "dan"},
    {"fi", "fin"},          {"nb", "nor"},          {"no", "nor"},        {"tr", "tur"},
    {"el", "ell"},          {"ar", "ara"},          {"he", "heb"},        {"hi", "hin"},
    {"hu", "hun"},          {"ro", "ron"},          {"vi", "vie"},        {"th", "tha"},
    {"id", "ind"},          {"ca", "cat"},          {"bg", "bul"},        {"hr", "hrv"},
    {"sl", "slv"},          {"et", "est"},          {"lv", "lav"},        {"lt", "lit"},
    {"fa", "fas"},          {"bn", "ben"},          {"ta", "tam"},        {"ms", "msa"},
    {"zh-hans", "chi_sim"}, {"zh-hant", "chi_tra"}, {"zh-cn", "chi_sim"}, {"zh-tw", "chi_tra"},
    {"zh", "chi_sim"},
};
// The tag shown beside each model in the list.
constexpr std::pair<std::string_view, std::string_view> kModelTags[] = {
    {"eng", "en-US"}, {"fra", "fr-FR"}, {"deu", "de-DE"},       {"spa", "es-ES"},
    {"ita", "it-IT"}, {"por", "pt-BR"}, {"chi_sim", "zh-Hans"}, {"chi_tra", "zh-Hant"},
    {"jpn", "ja-JP"}, {"kor", "ko-KR"}, {"rus", "ru-RU"},       {"ukr", "uk-UA"},
};
// These models sit in the folder but name no language, so they are left out of the list.
constexpr std::string_view kNonLanguageModels[] = {"osd", "equ"};

// Lowers the text one byte at a time. Each char goes through unsigned char because std::tolower on
// a negative char value is undefined.
std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Appends each model file of one folder, with the prefix put before its name. A folder that cannot
// be opened adds nothing, which is how a missing script subfolder is passed over.
void addModels(const std::string& folder, const std::string& prefix, std::vector<Installed>& out) {
    Owned<DIR, ::closedir> dir(::opendir(folder.c_str()));
    if (!dir) return;
    while (dirent* entry = ::readdir(dir.get())) {
        std::string name = entry->d_name;
        if (name.size() <= kSuffix.size() ||
            name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0)
            continue;
        name.resize(name.size() - kSuffix.size());
        if (std::find(std::begin(kNonLanguageModels), std::end(kNonLanguageModels), name) !=
            std::end(kNonLanguageModels))
            continue;
        // Stays empty for a model with no row in kModelTags.
        std::string tag;
        for (const auto& [model, t] : kModelTags)
            if (model == name) tag = t;
        out.push_back({prefix + name, tag});
    }
}

}  // namespace

std::vector<Installed> installed() {
    std::vector<Installed> out;
    for (const char* folder : kModelDirectories) {
        struct stat st {};
        // Only the first path that exists and is a folder is read. The break stops the search even
        // when that folder holds no models.
        if (::stat(folder, &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        addModels(folder, "", out);
        addModels(std::string(folder) + "/script", "script/", out);
        break;
    }
    // readdir gives entries in no set order, so the list is sorted to be the same on every run.
    std::sort(out.begin(), out.end(),
              [](const Installed& a, const Installed& b) { return a.model < b.model; });
    return out;
}

std::optional<std::string> modelFor(const std::string& language) {
    // Letter case and separator are made uniform: "FR_ca" becomes "fr-ca".
    std::string code = lower(language);
    std::replace(code.begin(), code.end(), '_', '-');
    // Longest known prefix of the tag: "zh-hant-tw" finds "zh-hant", "fr-ca" finds "fr".
    size_t best = 0;
    std::string model;
    for (const auto& [tag, m] : kLanguageModels) {
        // A tag matches as a prefix only up to a hyphen. So "fra" does not match "fr" here and
        // falls through to the model-name pass.
        bool prefix = code.size() > tag.size() && code.compare(0, tag.size(), tag) == 0 &&
                      code[tag.size()] == '-';
        if ((code == tag || prefix) && tag.size() > best) {
            best = tag.size();
            model = m;
        }
    }
    if (!model.empty()) return model;
    // Second pass reads the text as a model name: "CHI-SIM" becomes "chi_sim" and is found. Only
    // models listed in the tag table are known this way.
    std::replace(code.begin(), code.end(), '-', '_');
    for (const auto& entry : kLanguageModels)
        if (code == entry.second) return std::string(entry.second);
    return std::nullopt;
}

std::string debianPackage(const std::string& model) {
    std::string name = lower(model);
    std::replace(name.begin(), name.end(), '_', '-');
    if (name.rfind("script/", 0) == 0) return "tesseract-ocr-script-" + name.substr(7, 4);
    return "tesseract-ocr-" + name;
}

}  // namespace ClientLanguages
