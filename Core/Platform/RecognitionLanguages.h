#pragma once

// Any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Which recognition model serves a language code, and which models write a script.
// Codes are BCP-47 tags as people write them ("en", "en-GB", "zh-Hant", the POSIX
// "en_US.UTF-8") or the recognizer's own model names ("eng", "chi_sim").
namespace RecognitionLanguages {

// The model name for a code, or nothing when the code names no language we know
// and cannot be a model name. Whether that model is installed is not checked.
std::optional<std::string> modelName(std::string_view code);

// The script a language model writes, as the script detector names it ("Latin",
// "Cyrillic", "Han"); empty for a model we do not know. A script model ("Latin")
// writes its own script.
std::string_view scriptOf(std::string_view model);

// Whether the model is a whole-script model rather than one language's.
bool isScriptModel(std::string_view model);

}  // namespace RecognitionLanguages
