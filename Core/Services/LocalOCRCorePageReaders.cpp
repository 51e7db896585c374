// The engines that read the pages of one file side by side, and how many of
// them a file gets.

#include "Core/Services/LocalOCRCorePageReaders.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <system_error>

#include "Core/Platform/NoDestructor.h"
#include "Core/Platform/Process.h"
#include "Core/Services/CostLimits.h"

namespace LocalOCRCore {

namespace {

// Returns the MemAvailable line of /proc/meminfo, given there in KiB, as bytes. The loop stops at
// the first match; if the file does not open or has no such line, the result is nothing.
std::optional<int64_t> memoryAvailable() {
    std::FILE* info = std::fopen("/proc/meminfo", "re");
    if (!info) return std::nullopt;
    char line[256];
    std::optional<int64_t> bytes;
    while (!bytes && std::fgets(line, sizeof line, info)) {
        long long kib = 0;
        if (std::sscanf(line, "MemAvailable: %lld kB", &kib) == 1) bytes = int64_t{kib} * 1024;
    }
    std::fclose(info);
    return bytes;
}

// A clock that cannot be read counts as zero time, so a failing thread adds nothing to the sum.
std::chrono::nanoseconds clockTime(clockid_t clock) {
    timespec now{};
    if (::clock_gettime(clock, &now) != 0) return {};
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

}  // namespace

Machine thisMachine() {
    Machine machine;
    cpu_set_t set;
    // The count comes from the affinity mask when it can be read, else from the hardware count;
    // both are at least 1.
    machine.cores = ::sched_getaffinity(0, sizeof set, &set) == 0
                        ? std::max(1, CPU_COUNT(&set))
                        : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    machine.memoryAvailable = memoryAvailable();
    machine.addressSpaceLeft = Process::addressSpaceLeft();
    return machine;
}

int enginesFor(int64_t pages, int64_t fileBytes, const Machine& machine) {
    // The file term is one engine per recognitionEngineKiB. If that is 1024, a 3 MiB file allows 3
    // engines; a file under 1 MiB gives 0, which the final max raises to 1.
    int64_t engines = std::min<int64_t>({pages, machine.cores, CostLimits::recognitionEngines,
                                         fileBytes / 1024 / CostLimits::recognitionEngineKiB});
    if (machine.memoryAvailable)
        engines =
            std::min(engines, 1 + *machine.memoryAvailable / CostLimits::recognitionEngineBytes);
    if (machine.addressSpaceLeft)
        engines = std::min(
            engines, 1 + *machine.addressSpaceLeft / CostLimits::recognitionEngineAddressSpace);
    return static_cast<int>(std::max<int64_t>(engines, 1));
}

RecognitionState& readerState(int reader) {
    if (reader == 0) return sharedRecognitionState();
    // Each is used by one reader at a time, and made again after a failure as
    // the shared one is.
    static NoDestructor<std::array<RecognitionState, CostLimits::recognitionEngines>> kept;
    // at() throws for a reader at or past recognitionEngines. Slot 0 is never handed out, because
    // reader 0 uses the shared state.
    return kept->at(static_cast<size_t>(reader));
}

PageReaderPool::PageReaderPool(int readers, Engine engine)
    : readers_(std::max(readers, 1)), engine_(std::move(engine)) {}

PageReaderPool::~PageReaderPool() {
    stop();
}

void PageReaderPool::start() {
    stopping_ = false;
    // This runs under mutex_ from submit. New threads block on the lock in run until submit
    // releases it.
    threads_ = std::vector<Reader>(static_cast<size_t>(readers_));
    size_t started = 0;
    try {
        for (; started < threads_.size(); ++started)
            threads_[started].thread = std::thread([this, started] { run(started); });
    } catch (const std::system_error&) {
        // Fewer readers read as well; none would leave the jobs unread.
        threads_.resize(started);
        // With no thread started, the queued job would never run, so the error reaches the caller.
        if (started == 0) throw;
    }
}

void PageReaderPool::submit(Job job) {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        jobs_.push_back(std::move(job));
        if (threads_.empty()) start();
    }
    // Notifying after the lock is released lets woken readers take the lock at once.
    changed_.notify_all();
}

void PageReaderPool::waitUntil(const std::function<bool()>& ready) {
    std::unique_lock<std::mutex> hold(mutex_);
    changed_.wait(hold, ready);
}

void PageReaderPool::stop() {
    {
        std::unique_lock<std::mutex> hold(mutex_);
        if (threads_.empty()) return;
        // run leaves its loop only when the queue is empty, so every job already given is run
        // before the threads end.
        changed_.wait(hold, [&] { return jobs_.empty() && busy_ == 0; });
        stopping_ = true;
    }
    changed_.notify_all();
    // The joins are made outside the lock, because each thread takes the lock to record its time
    // before it ends.
    for (Reader& reader : threads_) reader.thread.join();
    std::lock_guard<std::mutex> hold(mutex_);
    // endedTime_ carries the time of earlier start/stop cycles, so time() keeps counting across
    // restarts.
    for (const Reader& reader : threads_) endedTime_ += reader.used;
    threads_.clear();
}

std::chrono::nanoseconds PageReaderPool::time() {
    std::lock_guard<std::mutex> hold(mutex_);
    std::chrono::nanoseconds sum = endedTime_;
    for (Reader& reader : threads_) {
        clockid_t clock{};
        if (reader.ended)
            sum += reader.used;
        else if (::pthread_getcpuclockid(reader.thread.native_handle(), &clock) == 0)
            sum += clockTime(clock);
    }
    return sum;
}

void PageReaderPool::run(size_t reader) {
    ::pthread_setname_np(::pthread_self(), "page reader");
    // The engine is fetched before the lock is taken, so making an engine does not hold up the
    // other readers.
    RecognitionState& state = engine_(static_cast<int>(reader));
    std::unique_lock<std::mutex> hold(mutex_);
    for (;;) {
        changed_.wait(hold, [&] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) break;
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        ++busy_;
        // The job runs unlocked; busy_ keeps stop() waiting until it ends.
        hold.unlock();
        job(state);
        hold.lock();
        --busy_;
        // This wakes both waitUntil and stop, which test their conditions after each job.
        changed_.notify_all();
    }
    // Its clock ends with it: its time is kept before it does.
    threads_[reader].used = Process::threadTime();
    threads_[reader].ended = true;
}

}  // namespace LocalOCRCore
