// Linked like the client, against quenly_wire alone: every function declared in
// a header the client may include is referenced here, so a declaration that only
// the worker's libraries define fails the build instead of the client's.

#include <tuple>

#include "Core/Platform/ChildProcess.h"
#include "Core/Platform/Owned.h"
#include "Core/Platform/Process.h"
#include "Core/Platform/SharedLibrary.h"
#include "Core/Platform/UniqueFd.h"
#include "Core/Platform/Uuid.h"
#include "Core/Services/EnumNames.h"
#include "Core/Services/LocalOCRCore.h"
#include "Core/Services/LocalOCRWorkerProtocol.h"
#include "Core/Services/LocalOCRWorkerWireLimits.h"
#include "Core/Services/LocalTextExtractionCore.h"
#include "Core/Services/LocalTextExtractionCoreNames.h"

namespace {

namespace Wire = LocalOCRWorkerWire;
namespace Extraction = LocalTextExtractionCore;
using LocalOCRCore::OCRError;

[[gnu::used]] constexpr auto kDeclared = std::make_tuple(
    &ChildProcess::spawn,
    static_cast<ssize_t (ChildProcess::*)(void*, size_t)>(&ChildProcess::readOutput),
    static_cast<ChildProcess::Read (ChildProcess::*)(
        void*, size_t, ChildProcess::Clock::time_point)>(&ChildProcess::readOutput),
    &ChildProcess::kill, &ChildProcess::wait, &ChildProcess::waitUntil, &Process::executableFolder,
    &Process::writeAll, &Process::ignoreBrokenPipe, &SharedLibrary::open, &SharedLibrary::symbol,
    &Uuid::parse, &Uuid::random, &Uuid::string, &OCRError::ofCase, &OCRError::text,
    &OCRError::codes, &OCRError::errorDescription, &LocalOCRCore::caseName,
    &LocalOCRCore::caseFromName, static_cast<const char* (*)(Extraction::Kind)>(&Extraction::name),
    static_cast<const char* (*)(Extraction::Failure)>(&Extraction::name), &Extraction::kindFromName,
    &Extraction::failureFromName,
    static_cast<std::string (*)(const LocalOCRWorkerResponse&)>(&Wire::encode),
    static_cast<std::string (*)(const LocalOCRWorkerRequest&)>(&Wire::encode), &Wire::decodeRequest,
    &Wire::decodeResponse, &Wire::decodeResult, &Wire::decodeOCRError, &Wire::decodeLimits,
    &Wire::decodeOutcome,
    static_cast<std::string (*)(const LocalOCRCore::Result&)>(&Wire::encodeJSON),
    static_cast<std::string (*)(const OCRError&)>(&Wire::encodeJSON),
    static_cast<std::string (*)(const Extraction::Limits&)>(&Wire::encodeJSON),
    static_cast<std::string (*)(const Extraction::Outcome&)>(&Wire::encodeJSON),
    static_cast<const char* (*)(LocalOCRWorkerRequest::Operation)>(&Wire::name));

}  // namespace

int main() {
    return 0;
}
