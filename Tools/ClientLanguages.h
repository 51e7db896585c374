#pragma once

#include <optional>
#include <string>
#include <vector>

// Recognition languages as the client sees them: read from the model folder, never
// by loading the recognizer.
namespace ClientLanguages {

struct Installed {
    std::string model;  // the model's name, e.g. "eng", "chi_sim", "script/Latin"
    std::string tag;    // the usual language tag for it, "" when none is known
};

// The models installed where the worker looks for them, sorted by name.
std::vector<Installed> installed();

// The model a language tag or model name needs, when that is known ("fr-CA": "fra").
std::optional<std::string> modelFor(const std::string& language);

// The Debian package that provides a model ("chi_sim": "tesseract-ocr-chi-sim").
std::string debianPackage(const std::string& model);

}  // namespace ClientLanguages
