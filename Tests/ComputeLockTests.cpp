// The process-wide compute lock is never in the way of text extraction.

#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "Core/Services/LocalComputeCoordinator.h"
#include "Core/Services/LocalTextExtractionCoreReaders.h"
#include "Tests/Support/TestSupport.h"

namespace {

TEST(ComputeLock, ExtractionNeverWaitsForIt) {
    TestSupport::TempDir dir;
    std::string path = dir.write("note.txt", "hello");
    // The guard holds the shared compute lock for the whole test, so if extraction took it, the
    // worker thread would block until the wait below ran out.
    std::lock_guard<std::mutex> held(LocalComputeCoordinator::shared().computeLock);
    auto done = std::async(std::launch::async, [&] {
        return LocalTextExtractionCore::extract(path, LocalTextExtractionCore::Kind::plainText,
                                                TestSupport::generousLimits());
    });
    // Plain-text extraction on another thread has to finish while the lock is still held; timing
    // out here means it waited for the lock.
    ASSERT_EQ(done.wait_for(TestSupport::kLongestWait), std::future_status::ready);
    EXPECT_EQ(done.get().text, "hello");
}

}  // namespace
