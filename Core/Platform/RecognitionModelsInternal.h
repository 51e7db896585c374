#pragma once

// Tests only.

#include <string>

namespace RecognitionModels {

// Makes folder() answer `folder` (empty: Debian's again), so that tests can give
// the recognizer a folder of models of their own. Unset in the worker and the
// client.
void setFolderForTests(std::string folder);

}  // namespace RecognitionModels
