// Linked like the client, against quenly_wire alone: every function declared in
// a header the client may include is referenced here, so a declaration that only
// the worker's libraries define fails the build instead of the client's.

#include <tuple>
#include <utility>

#include "Core/Platform/ChildProcess.h"
#include "Core/Platform/Owned.h"
#include "Core/Platform/Process.h"
#include "Core/Platform/RecognitionModels.h"
#include "Core/Platform/SharedLibrary.h"
#include "Core/Platform/UniqueFd.h"
#include "Core/Platform/Uuid.h"
#include "Core/Platform/ZipArchive.h"
#include "Core/Services/EnumNames.h"
#include "Core/Services/LocalOCRCore.h"
#include "Core/Services/LocalOCRWorkerProtocol.h"
#include "Core/Services/LocalOCRWorkerWireLimits.h"
#include "Core/Services/LocalTextExtractionCore.h"
#include "Core/Services/LocalTextExtractionCoreNames.h"
#include "Core/Services/PageSelection.h"

namespace {

namespace Wire = LocalOCRWorkerWire;
namespace Extraction = LocalTextExtractionCore;
using LocalOCRCore::OCRError;

// Takes the address of every listed function and keeps them all in one tuple, so the linker must
// find a definition for each in the libraries this program links. Being unused, the tuple could be
// dropped before linking, which gnu::used prevents. The static_casts pick one overload where
// several functions share a name: the two readOutput members, the two name functions of the
// extraction core, the two encode functions and the four encodeJSON functions. A function present
// in a header but defined only in the worker's libraries leaves an undefined reference, and the
// build stops here.
[[gnu::used]] constexpr auto kDeclared = std::make_tuple(
    &ChildProcess::spawn,
    static_cast<ssize_t (ChildProcess::*)(void*, size_t)>(&ChildProcess::readOutput),
    static_cast<ChildProcess::Read (ChildProcess::*)(
        void*, size_t, ChildProcess::Clock::time_point)>(&ChildProcess::readOutput),
    &ChildProcess::kill, &ChildProcess::wait, &ChildProcess::waitUntil, &Process::executableFolder,
    &Process::writeAll, &Process::ignoreBrokenPipe, &Process::useOneHeap, &Process::threadTime,
    &Process::addressSpaceLeft, &Process::childrenTime, &SharedLibrary::open,
    &SharedLibrary::symbol, &Uuid::parse, &Uuid::random, &Uuid::string, &ZipArchive::Archive::open,
    &ZipArchive::Archive::fromBytes, &ZipArchive::Archive::read, &OCRError::ofCase, &OCRError::text,
    &OCRError::codes, &OCRError::errorDescription, &LocalOCRCore::caseName,
    &LocalOCRCore::caseFromName, static_cast<const char* (*)(Extraction::Kind)>(&Extraction::name),
    static_cast<const char* (*)(Extraction::Failure)>(&Extraction::name), &Extraction::kindFromName,
    &Extraction::failureFromName,
    static_cast<std::string (*)(const LocalOCRWorkerResponse&)>(&Wire::encode),
    static_cast<std::string (*)(const LocalOCRWorkerRequest&)>(&Wire::encode),
    &Wire::encodeUnbounded, &Wire::decodeRequest, &Wire::decodeResponse, &Wire::decodeResult,
    &Wire::decodeOCRError, &Wire::decodeLimits, &Wire::decodeOutcome,
    static_cast<std::string (*)(const LocalOCRCore::Result&)>(&Wire::encodeJSON),
    static_cast<std::string (*)(const OCRError&)>(&Wire::encodeJSON),
    static_cast<std::string (*)(const Extraction::Limits&)>(&Wire::encodeJSON),
    static_cast<std::string (*)(const Extraction::Outcome&)>(&Wire::encodeJSON),
    static_cast<const char* (*)(LocalOCRWorkerRequest::Operation)>(&Wire::name),
    &RecognitionModels::folder, &RecognitionModels::installed, &RecognitionModels::modelFor,
    &RecognitionModels::scriptOf, &RecognitionModels::modelForScript,
    &RecognitionModels::isScriptModel, &RecognitionModels::debianPackage,
    &RecognitionModels::isCommonWord, &RecognitionModels::modelsWithCommonWords,
    &RecognitionModels::usualTag, &RecognitionModels::setFolderForTests, &PageSelection::parse,
    &PageSelection::text, &PageSelection::ofPages, &PageWalk::next, &PageWalk::pagesLeft);

// Constructors, destructors and move assignments have no address to take: calling
// them references them.
[[gnu::used]] void specialMembers(ChildProcess& child, SharedLibrary& library,
                                  const PageSelection& selection) {
    // Move construction and move assignment of ChildProcess, both in one round trip, so each of
    // them is referenced.
    ChildProcess moved(std::move(child));
    child = std::move(moved);
    // The moved-to library's destructor runs when kept leaves scope, which references it as well.
    SharedLibrary kept(std::move(library));
    // Constructs a PageWalk from a selection and 1, referencing that constructor and, at the end
    // of scope, the destructor.
    PageWalk walk(selection, 1);
}

}  // namespace

// Does nothing when run: the check is that this program links at all.
int main() {
    return 0;
}
