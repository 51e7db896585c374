// The process-wide compute lock: one holder at a time, freed on every path, and
// never in the way of text extraction.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include "Core/Services/LocalComputeCoordinator.h"
#include "Core/Services/LocalTextExtractionCoreReaders.h"
#include "Tests/Support/TestSupport.h"

namespace {

using namespace std::chrono_literals;

TEST(ComputeLock, SerializesBodiesFromManyThreads) {
    std::vector<LocalComputeCoordinator*> seen(8);
    std::atomic<int> inside{0}, most{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            seen[t] = &LocalComputeCoordinator::shared();
            for (int i = 0; i < 50; ++i) {
                LocalComputeCoordinator::shared().withComputeLock([&] {
                    int now = ++inside;
                    int prev = most.load();
                    while (now > prev && !most.compare_exchange_weak(prev, now)) {
                    }
                    std::this_thread::yield();
                    --inside;
                });
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(most.load(), 1);
    for (auto* s : seen) EXPECT_EQ(s, seen[0]);
}

TEST(ComputeLock, IsFreeAgainAfterABodyThrows) {
    auto& coordinator = LocalComputeCoordinator::shared();
    EXPECT_THROW(coordinator.withComputeLock([]() -> int { throw std::runtime_error("fail"); }),
                 std::runtime_error);
    ASSERT_TRUE(coordinator.computeLock.try_lock());
    coordinator.computeLock.unlock();
}

TEST(ComputeLock, ExtractionNeverWaitsForIt) {
    TestSupport::TempDir dir;
    std::string path = dir.write("note.txt", "hello");
    std::lock_guard<std::mutex> held(LocalComputeCoordinator::shared().computeLock);
    auto done = std::async(std::launch::async, [&] {
        return LocalTextExtractionCore::extract(path, LocalTextExtractionCore::Kind::plainText,
                                                TestSupport::generousLimits());
    });
    ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(done.get().text, "hello");
}

}  // namespace
