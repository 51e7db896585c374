#pragma once

// Worker side (quenly_core): cutting an answer to fit one line counts characters,
// which the client never needs.

#include <string>

#include "Core/Services/LocalOCRWorkerProtocol.h"

namespace LocalOCRWorkerWire {

// The line of a response, always within maximumMessageBytes when it carries text:
// a response too large for a line has its text cut to the longest prefix of whole
// characters that fits, and is marked as cut (a result's outputTruncated; an
// extraction without a failure gets failure limit with measured = the bytes its
// whole line would have taken, line feed included). With no text to cut, fails as
// encode does.
std::string encodeWithinLimit(LocalOCRWorkerResponse response);

}  // namespace LocalOCRWorkerWire
