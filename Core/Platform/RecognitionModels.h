#pragma once

// Any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The recognition models: where they are installed, which model serves a language
// code, which script a model writes and which Debian package provides it. Shared by
// the worker and the client; reads the model folder only, never loads the recognizer.
// Codes are BCP-47 tags as people write them ("en", "en-GB", "zh-Hant", the POSIX
// "en_US.UTF-8") or the recognizer's own model names ("eng", "chi_sim").
namespace RecognitionModels {

// The folder of the installed models: the first of Debian's that exists.
std::string folder();

// The language and script models installed in folder(), sorted by name, without
// the models that recognize no language ("osd", "equ"). Nothing when the folder
// cannot be read.
std::optional<std::vector<std::string>> installed();

// The model for a code, or nothing when the code names no language we know and
// cannot be a model name. Whether that model is installed is not checked.
std::optional<std::string> modelFor(std::string_view code);

// The script a language model writes, as the script detector names it ("Latin",
// "Cyrillic", "Han"); empty for a model we do not know. A script model ("Latin")
// writes its own script.
std::string_view scriptOf(std::string_view model);

// The whole-script model that writes a script as the script detector names it
// ("Cyrillic": "Cyrillic", "Han": "HanS"); nothing for a script no model writes.
std::optional<std::string> modelForScript(std::string_view script);

// Whether the model is a whole-script model rather than one language's.
bool isScriptModel(std::string_view model);

// The Debian package that installs a model ("chi_tra": "tesseract-ocr-chi-tra",
// "Latin": "tesseract-ocr-script-latn"); nothing for a model Debian does not ship.
std::optional<std::string> debianPackage(std::string_view model);

// Whether `word`, in lower case, is among the most common words of a language
// model's language; false for a model whose language has none listed.
bool isCommonWord(std::string_view model, std::string_view word);

// The language models whose languages have common words listed.
std::vector<std::string_view> modelsWithCommonWords();

// The usual language tag shown beside a model ("eng": "en-US"); empty when none.
std::string_view usualTag(std::string_view model);

// Tests only: makes folder() answer `folder` (empty: Debian's again), so that
// tests can give the recognizer a folder of models of their own. Unset in the
// worker and the client.
void setFolderForTests(std::string folder);

}  // namespace RecognitionModels
