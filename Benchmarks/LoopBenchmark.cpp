// Round trips through the worker's loop against the same ping-pong through a
// trivial echo process (/bin/cat) over the same pipes; cold start to the first
// answer; and a 4 MiB request line written one byte at a time.
//
// usage: loop_benchmark WORKER [round-trips]

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "Core/Platform/ChildProcess.h"
#include "Core/Platform/Process.h"

namespace {

using Clock = std::chrono::steady_clock;

// Spawns the program with pipes on its standard input and output, and ends the benchmark with
// status 1 if the spawn fails.
ChildProcess start(const std::string& executable) {
    ChildProcess::Options options;
    options.executable = executable;
    options.input = ChildProcess::Stream::pipe;
    options.output = ChildProcess::Stream::pipe;
    auto child = ChildProcess::spawn(options);
    if (!child) {
        std::fprintf(stderr, "cannot start %s\n", executable.c_str());
        std::exit(1);
    }
    return std::move(*child);
}

void writeAll(int fd, std::string_view bytes) {
    // A failed write ends the run instead of going on to time a broken pipe.
    if (Process::writeAll(fd, bytes) != 0) std::exit(1);
}

// Reads until one whole line has arrived.
void readLine(ChildProcess& child, std::string& pending) {
    char buffer[65536];
    for (;;) {
        // The line itself is dropped; only its arrival matters. Bytes after the line feed stay in
        // pending for the next call, so each child needs one pending string that lasts across
        // calls.
        size_t lf = pending.find('\n');
        if (lf != std::string::npos) {
            pending.erase(0, lf + 1);
            return;
        }
        ssize_t n = child.readOutput(buffer, sizeof buffer);
        // End of output or a read error means the child quit before it answered, so the run stops
        // here.
        if (n <= 0) {
            std::fprintf(stderr, "child ended early\n");
            std::exit(1);
        }
        pending.append(buffer, static_cast<size_t>(n));
    }
}

struct Latency {
    double p50, p99;
};

// Times each request from the write to the complete answer line. With count 10000, the sorted list
// gives p50 at element 5000 and p99 at element 9900. count must be at least 1.
Latency pingPong(const std::string& executable, const std::string& line, int count) {
    ChildProcess child = start(executable);
    std::string pending;
    // 200 untimed round trips come first, so first-use costs in either process stay out of the
    // figures.
    for (int i = 0; i < 200; ++i) {  // warm up
        writeAll(child.input(), line);
        readLine(child, pending);
    }
    std::vector<double> micros;
    micros.reserve(count);
    for (int i = 0; i < count; ++i) {
        auto t0 = Clock::now();
        writeAll(child.input(), line);
        readLine(child, pending);
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    std::sort(micros.begin(), micros.end());
    return {micros[micros.size() / 2], micros[micros.size() * 99 / 100]};
}

const std::string kRequest =
    R"({"id":"00000000-0000-4000-8000-00000000000a","operation":"recognize","path":"relative.png","languages":[],"maxPages":1})"
    "\n";

// Each of the 20 runs times a fresh worker from spawn to its first answer line. Closing input and
// waiting ends that child before the next one starts. The median is element 10 of the sorted runs.
double coldStartMillis(const std::string& worker) {
    std::vector<double> runs;
    for (int i = 0; i < 20; ++i) {
        auto t0 = Clock::now();
        ChildProcess child = start(worker);
        std::string pending;
        writeAll(child.input(), kRequest);
        readLine(child, pending);
        runs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        child.closeInput();
        child.wait();
    }
    std::sort(runs.begin(), runs.end());
    return runs[runs.size() / 2];
}

// A request line padded to `bytes` (line feed included), written one byte per write.
double byteByByteSeconds(const std::string& worker, size_t bytes) {
    // Drops the closing brace and line feed of kRequest and opens a pad field. The padding is
    // bytes minus the head minus the three closing characters, so the line is exactly bytes long;
    // bytes must exceed head.size() + 3.
    std::string head = kRequest.substr(0, kRequest.size() - 2) + R"(,"pad":")";
    std::string line = head + std::string(bytes - head.size() - 3, 'p') + "\"}\n";
    ChildProcess child = start(worker);
    auto t0 = Clock::now();
    for (char c : line) writeAll(child.input(), std::string_view(&c, 1));
    std::string pending;
    readLine(child, pending);
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s WORKER [round-trips]\n", argv[0]);
        return 2;
    }
    std::string worker = argv[1];
    int count = argc > 2 ? std::atoi(argv[2]) : 10000;

    // /bin/cat echoes the same line over the same pipes. That gives a floor for pipe and
    // scheduling cost, which the ratios below divide out.
    Latency w = pingPong(worker, kRequest, count);
    Latency e = pingPong("/bin/cat", kRequest, count);
    std::printf("round trip, %d requests   p50 %.1f us   p99 %.1f us\n", count, w.p50, w.p99);
    std::printf("echo (/bin/cat), same     p50 %.1f us   p99 %.1f us\n", e.p50, e.p99);
    std::printf("worker / echo             p50 %.2f      p99 %.2f\n", w.p50 / e.p50, w.p99 / e.p99);
    std::printf("cold start to first answer (median of 20)   %.2f ms\n", coldStartMillis(worker));
    for (size_t mib : {1, 2, 4}) {
        // Shifting by 20 turns MiB into bytes: 4 MiB is 4,194,304 bytes, and each byte is one
        // write.
        size_t bytes = mib << 20;
        double s = byteByByteSeconds(worker, bytes);
        std::printf("%zu MiB line in 1-byte writes   %.2f s   %.0f ns/byte\n", mib, s,
                    s * 1e9 / bytes);
    }
    return 0;
}
