#pragma once

#include <cstddef>

// The size bound of the wire, apart from its coder: text extraction reads no more
// than one line can carry without taking in the protocol.
namespace LocalOCRWorkerWire {

// The most bytes one message line may take, its line feed included.
inline constexpr size_t maximumMessageBytes = 4'194'304;

// The most text a document reader builds for a window of its text that starts
// past its beginning (textOffset): far more than one line carries, so that a
// window can start deep into a long book; each answer is still cut to its line.
inline constexpr size_t mostReadTextBytes = 16 * maximumMessageBytes;

}  // namespace LocalOCRWorkerWire
