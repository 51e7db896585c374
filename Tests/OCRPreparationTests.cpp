// The single-flight warm-up gate with concurrent callers, and the real warm-up.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <thread>

#include "Core/Services/LocalOCRCoreInternal.h"

namespace {

using namespace std::chrono_literals;
using LocalOCRCore::Cancelled;
using LocalOCRCore::OCRError;
using LocalOCRCore::OCRPreparationCoordinator;

// A preparation that blocks until released and then succeeds or fails.
struct ControlledWork {
    std::mutex lock;
    std::condition_variable changed;
    bool released = false;
    int started = 0;
    int finished = 0;
    std::vector<bool> failures;  // by run; missing entries succeed

    void operator()() {
        std::unique_lock<std::mutex> hold(lock);
        const size_t run = static_cast<size_t>(started++);
        changed.notify_all();
        changed.wait(hold, [&] { return released; });
        ++finished;
        changed.notify_all();
        if (run < failures.size() && failures[run])
            throw OCRError::recognitionFailed("run " + std::to_string(run) + " failed");
    }
    void release() {
        std::lock_guard<std::mutex> hold(lock);
        released = true;
        changed.notify_all();
    }
    void waitUntil(const std::function<bool()>& condition) {
        std::unique_lock<std::mutex> hold(lock);
        ASSERT_TRUE(changed.wait_for(hold, 30s, condition));
    }
};

struct Gate {
    ControlledWork work;
    bool stillReady = true;
    OCRPreparationCoordinator coordinator{[this] { work(); }, [this] { return stillReady; }};

    std::future<void> call(std::stop_token cancel = {}) {
        return std::async(std::launch::async, [this, cancel] { coordinator.prepare(cancel); });
    }
};

std::string failureOf(std::future<void>& outcome) {
    try {
        outcome.get();
    } catch (const OCRError& error) {
        return error.what();
    } catch (const Cancelled&) {
        return "cancelled";
    }
    return "";
}

TEST(OCRPreparation, ConcurrentCallersShareOneRun) {
    for (bool fail : {false, true}) {
        Gate gate;
        gate.work.failures = {fail};
        std::vector<std::future<void>> callers;
        for (int i = 0; i < 4; ++i) callers.push_back(gate.call());
        gate.work.waitUntil([&] { return gate.work.started == 1; });
        // Every caller has joined the run before it ends.
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (gate.coordinator.waiting() < callers.size()) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline);
            std::this_thread::yield();
        }
        gate.work.release();
        for (auto& caller : callers)
            EXPECT_EQ(fail ? "text recognition failed: run 0 failed" : "", failureOf(caller));
        EXPECT_EQ(1, gate.work.started);
    }
}

TEST(OCRPreparation, SuccessIsRememberedAndFailureRetried) {
    Gate gate;
    gate.work.failures = {true};
    gate.work.release();
    EXPECT_THROW(gate.coordinator.prepare(), OCRError);
    EXPECT_NO_THROW(gate.coordinator.prepare());
    EXPECT_NO_THROW(gate.coordinator.prepare());
    EXPECT_EQ(2, gate.work.started);

    gate.stillReady = false;  // an earlier success that no longer holds
    EXPECT_NO_THROW(gate.coordinator.prepare());
    EXPECT_EQ(3, gate.work.started);
}

TEST(OCRPreparation, CancelledCallerLeavesWithoutStoppingTheRun) {
    Gate gate;
    std::stop_source cancel;
    auto cancelled = gate.call(cancel.get_token());
    auto patient = gate.call();
    gate.work.waitUntil([&] { return gate.work.started == 1; });
    cancel.request_stop();
    EXPECT_EQ("cancelled", failureOf(cancelled));
    EXPECT_EQ(0, gate.work.finished);
    gate.work.release();
    EXPECT_EQ("", failureOf(patient));
    EXPECT_NO_THROW(gate.coordinator.prepare());
    EXPECT_EQ(1, gate.work.started);
}

TEST(OCRPreparation, RunWithEveryWaiterCancelledStillCounts) {
    Gate gate;
    std::stop_source cancel;
    auto cancelled = gate.call(cancel.get_token());
    gate.work.waitUntil([&] { return gate.work.started == 1; });
    cancel.request_stop();
    EXPECT_EQ("cancelled", failureOf(cancelled));
    gate.work.release();
    gate.work.waitUntil([&] { return gate.work.finished == 1; });
    EXPECT_NO_THROW(gate.coordinator.prepare());
    EXPECT_EQ(1, gate.work.started);
}

TEST(OCRPreparation, AlreadyCancelledCallerStartsNothing) {
    Gate gate;
    std::stop_source cancel;
    cancel.request_stop();
    EXPECT_THROW(gate.coordinator.prepare(cancel.get_token()), Cancelled);
    EXPECT_EQ(0, gate.work.started);

    // Also after a success: a cancelled caller is refused, not answered ready.
    gate.work.release();
    gate.coordinator.prepare();
    EXPECT_THROW(gate.coordinator.prepare(cancel.get_token()), Cancelled);
}

TEST(OCRPreparation, CaptionWordIsFoundWhateverItsCase) {
    struct Case {
        const char* text;
        bool found;
    };
    for (const Case& c : std::vector<Case>{{"Quenly local text recognition", true},
                                           {"QUENLY LOCAL TEXT RECOGNITION", true},
                                           {"xxquenlyxx", true},
                                           {"Quen1y local", false},
                                           {"", false}})
        EXPECT_EQ(c.found, LocalOCRCore::containsIgnoringCase(c.text, "Quenly")) << c.text;
}

TEST(OCRPreparation, WarmUpRecognizesTheCaption) {
    EXPECT_NO_THROW(LocalOCRCore::warmUp());
    EXPECT_NO_THROW(LocalOCRCore::inboxPreparation().prepare());
    EXPECT_NO_THROW(LocalOCRCore::inboxPreparation().prepare());
}

}  // namespace
