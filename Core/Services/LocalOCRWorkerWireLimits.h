#pragma once

#include <cstddef>

// The size bound of the wire, apart from its coder: text extraction reads no more
// than one line can carry without taking in the protocol.
namespace LocalOCRWorkerWire {

// The most bytes one message line may take, its line feed included.
inline constexpr size_t maximumMessageBytes = 4'194'304;

}  // namespace LocalOCRWorkerWire
