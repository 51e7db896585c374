// The recognizer warm-up and the single-flight gate in front of it.

#include <condition_variable>
#include <map>
#include <thread>

#include "Core/Platform/CaptionRenderer.h"
#include "Core/Platform/NoDestructor.h"
#include "Core/Platform/Unicode.h"
#include "Core/Platform/Uuid.h"
#include "Core/Services/LocalComputeCoordinator.h"
#include "Core/Services/LocalOCRCoreInternal.h"

namespace LocalOCRCore {

namespace {

constexpr const char* kCouldNotInitialize = "Could not initialize local text recognition.";
constexpr const char* kDidNotComplete = "Local text recognition initialization did not complete.";
constexpr const char* kCaptionWord = "Quenly";

CaptionRenderer::Caption warmUpCaption() {
    CaptionRenderer::Caption caption;
    caption.text = "Quenly local text recognition";
    caption.fontFamily = "Helvetica";
    caption.fontSize = 28;
    caption.width = 600;
    caption.height = 120;
    caption.x = 20;
    caption.y = 50;
    return caption;
}

// The caption is drawn at one pixel per point.
constexpr int kCaptionResolution = 72;

// One waiting caller: resumed exactly once, with success or an error.
struct Waiter {
    bool resumed = false;
    std::exception_ptr failure;
};

}  // namespace

bool containsIgnoringCase(std::string_view text, std::string_view word) {
    return Unicode::containsIgnoringCase(text, word);
}

void warmUp() {
    runSeparately([] {
        LocalComputeCoordinator::shared().withComputeLock([] {
            std::optional<RasterImage> image = CaptionRenderer::render(warmUpCaption());
            if (!image) throw OCRError::recognitionFailed(kCouldNotInitialize);
            const std::string text =
                recognizeWithSharedState(*image, kCaptionResolution, resolveLanguages({}));
            if (!containsIgnoringCase(text, kCaptionWord))
                throw OCRError::recognitionFailed(kDidNotComplete);
        });
    });
}

// Every decision and every change of the gate happens under `lock`.
struct OCRPreparationCoordinator::State {
    Work work;
    IsStillReady isStillReady;

    std::mutex lock;
    std::condition_variable resumed;
    bool ready = false;
    bool pending = false;
    std::thread run;  // the last run; joined before the next starts and at the end
    std::map<std::string, std::shared_ptr<Waiter>> waiters;

    // Under `lock`.
    void startRun(const std::shared_ptr<State>& self) {
        if (run.joinable()) run.join();  // finished already: it cleared `pending`
        pending = true;
        run = std::thread([self] {
            std::exception_ptr failure;
            try {
                self->work();
            } catch (...) {
                failure = std::current_exception();
            }
            self->finish(failure);
        });
    }

    void finish(std::exception_ptr failure) {
        std::lock_guard<std::mutex> hold(lock);
        if (!failure) ready = true;
        pending = false;
        for (auto& [id, waiter] : waiters) {
            waiter->resumed = true;
            waiter->failure = failure;
        }
        waiters.clear();
        resumed.notify_all();
    }

    // The cancelled caller's waiter, if still recorded, is resumed with Cancelled.
    void cancel(const std::string& id) {
        std::lock_guard<std::mutex> hold(lock);
        auto found = waiters.find(id);
        if (found == waiters.end()) return;
        found->second->resumed = true;
        found->second->failure = std::make_exception_ptr(Cancelled{});
        waiters.erase(found);
        resumed.notify_all();
    }
};

OCRPreparationCoordinator::OCRPreparationCoordinator(Work work, IsStillReady isStillReady)
    : state_(std::make_shared<State>()) {
    state_->work = std::move(work);
    state_->isStillReady = std::move(isStillReady);
}

OCRPreparationCoordinator::~OCRPreparationCoordinator() {
    std::thread run;
    {
        std::lock_guard<std::mutex> hold(state_->lock);
        run = std::move(state_->run);
    }
    if (run.joinable()) run.join();
}

void OCRPreparationCoordinator::prepare(std::stop_token cancel) {
    if (cancel.stop_requested()) throw Cancelled{};
    const std::string id = Uuid::random().string();
    auto waiter = std::make_shared<Waiter>();
    {
        // Registered before the gate is locked: a callback that runs at once (the
        // caller is already cancelled) finds no waiter and does nothing, and the
        // check below answers instead.
        std::stop_callback onCancel(cancel, [this, &id] { state_->cancel(id); });
        std::unique_lock<std::mutex> hold(state_->lock);
        if (cancel.stop_requested()) throw Cancelled{};
        if (state_->ready && state_->isStillReady()) return;
        state_->ready = false;
        state_->waiters.emplace(id, waiter);
        if (!state_->pending) state_->startRun(state_);
        state_->resumed.wait(hold, [&] { return waiter->resumed; });
        hold.unlock();  // the callback may need the lock while it is being removed
    }
    if (waiter->failure) std::rethrow_exception(waiter->failure);
    if (cancel.stop_requested()) throw Cancelled{};
}

size_t OCRPreparationCoordinator::waiting() const {
    std::lock_guard<std::mutex> hold(state_->lock);
    return state_->waiters.size();
}

OCRPreparationCoordinator& inboxPreparation() {
    // Made once and never destroyed: a run may still be going when the process ends.
    static NoDestructor<OCRPreparationCoordinator> instance([] { warmUp(); }, [] { return true; });
    return *instance;
}

}  // namespace LocalOCRCore
