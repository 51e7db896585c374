#pragma once

// The engines that read the pages of one file side by side, and how many of
// them a file gets.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "Core/Services/LocalOCRCoreRecognition.h"

namespace LocalOCRCore {

// What a recognition may take of the machine it runs on.
struct Machine {
    int cores = 1;  // the processors this process may run on
    // Bytes of memory the system can still give without swapping, and of address
    // space this process may still map; nothing when unknown or unbounded.
    std::optional<int64_t> memoryAvailable;
    std::optional<int64_t> addressSpaceLeft;
};

// The machine as it is now.
Machine thisMachine();

// How many engines read `pages` pages of a file of `fileBytes`: one per core, at
// most CostLimits::recognitionEngines, one per CostLimits::recognitionEngineKiB
// of the file, and no more than the memory and address space left hold (the
// first engine, the process's own, being there already); always at least one.
// One engine reads on the calling thread, as a single page is read.
int enginesFor(int64_t pages, int64_t fileBytes, const Machine& machine);

// The engine of reader `reader` (from 0): the process's shared one for reader 0,
// else one kept for the process, made on its first page.
RecognitionState& readerState(int reader);

// How the pages of one file are read: by `engines` engines, each on a thread of
// its own when there are more than one; `engine` gives reader i's engine.
struct PageReaders {
    int engines = 1;
    std::function<RecognitionState&(int reader)> engine = readerState;
};

// Threads that each read with an engine of their own, one job at a time, the
// jobs taken in the order given. The threads start at the first job given, and
// end at stop(): a child process forked without exec is made only while they do
// not run (see ForkedServer), so the caller stops them before it forks again.
class PageReaderPool {
  public:
    using Engine = std::function<RecognitionState&(int reader)>;
    using Job = std::function<void(RecognitionState&)>;

    PageReaderPool(int readers, Engine engine);
    PageReaderPool(const PageReaderPool&) = delete;
    PageReaderPool& operator=(const PageReaderPool&) = delete;
    ~PageReaderPool();  // stop()

    void submit(Job job);
    // Returns once `ready` holds; it is looked at under the pool's lock, at once
    // and after each job ends. Jobs write what they hand back under lock().
    void waitUntil(const std::function<bool()>& ready);
    std::mutex& lock() { return mutex_; }
    // Waits for the jobs given to end, then ends the threads.
    void stop();
    bool running() const { return !threads_.empty(); }
    // The processor time its threads have used, live.
    std::chrono::nanoseconds time();

  private:
    struct Reader {
        std::thread thread;
        std::chrono::nanoseconds used{0};  // once it has ended
        bool ended = false;
    };
    void start();
    void run(size_t reader);

    int readers_;
    Engine engine_;
    std::mutex mutex_;
    std::condition_variable changed_;  // a job given, a job ended, stopping
    std::deque<Job> jobs_;
    size_t busy_ = 0;
    bool stopping_ = false;
    std::vector<Reader> threads_;
    std::chrono::nanoseconds endedTime_{0};  // of the threads of earlier starts
};

}  // namespace LocalOCRCore
