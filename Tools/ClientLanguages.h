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

// The Debian package that provides the model for a language tag or model name,
// when that is known.
std::optional<std::string> debianPackage(const std::string& language);

}  // namespace ClientLanguages
