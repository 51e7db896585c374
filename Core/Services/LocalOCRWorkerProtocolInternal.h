#pragma once

#include <string>

#include "Core/Services/LocalOCRWorkerProtocol.h"

// For the wire coder's own files only.
namespace LocalOCRWorkerWire {

// The response's JSON text without its line feed, whatever its size.
std::string encodeUnbounded(const LocalOCRWorkerResponse& response);

}  // namespace LocalOCRWorkerWire
