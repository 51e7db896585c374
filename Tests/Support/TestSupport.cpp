/*
 * Test helpers that make scratch folders, read and write files (unpacking gzip test data), and
 * start the worker with piped standard streams to talk to it line by line. They also build JSON
 * request lines by hand, measure processor time and peak memory, and render PDFs with cairo. In
 * Worker, pump polls the stdout and stderr pipes and appends what arrives to out_ and err_.
 * readLine hands out complete lines from out_ past consumed_. finish closes stdin, drains both
 * pipes until each reports end of file, then reaps the child.
 */
#include "Tests/Support/TestSupport.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "Core/Platform/Process.h"
#include "Core/Services/LocalOCRWorkerProtocol.h"
#include "Core/Services/LocalTextExtractionCoreNames.h"

namespace TestSupport {

TempDir::TempDir() {
    // mkdtemp replaces the six X characters in place, so the pattern must be a writable array;
    // path_ then takes the created name.
    char pattern[] = "/tmp/quenly-test-XXXXXX";
    if (!::mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing, and a folder already removed is
    // ignored.
    std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::write(std::string_view name, std::string_view bytes) const {
    std::string p = file(name);
    writeFile(p, bytes);
    return p;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string testData(const std::string& relative) {
    const std::string path = std::string(QUENLY_TEST_DATA) + "/" + relative;
    // Only names ending in .gz are gunzipped; everything else is returned byte for byte.
    if (!relative.ends_with(".gz")) return readFile(path);
    gzFile file = gzopen(path.c_str(), "rb");
    if (!file) throw std::runtime_error("cannot open " + path);
    std::string bytes;
    char buffer[65536];
    // gzread returns 0 at end and -1 on error, and either one ends the loop, so a damaged archive
    // yields the bytes read before the damage.
    for (int n; (n = gzread(file, buffer, sizeof buffer)) > 0;)
        bytes.append(buffer, static_cast<size_t>(n));
    gzclose(file);
    return bytes;
}

void writeFile(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Checked after the write, so a file that failed to open and a write that failed both throw.
    if (!out) throw std::runtime_error("cannot write " + path);
}

Worker::Worker() : Worker(QUENLY_WORKER_PATH) {}

ChildProcess spawnWorker(const std::string& executable) {
    Process::ignoreBrokenPipe();
    ChildProcess::Options options;
    options.executable = executable;
    options.input = ChildProcess::Stream::pipe;
    options.output = ChildProcess::Stream::pipe;
    options.error = ChildProcess::Stream::pipe;
    auto child = ChildProcess::spawn(options);
    if (!child) throw std::runtime_error("cannot start the worker");
    return std::move(*child);
}

bool eventually(const std::function<bool()>& happened) {
    const auto deadline = std::chrono::steady_clock::now() + kLongestWait;
    while (!happened()) {
        // happened is always tested before the deadline, so a condition already true returns at
        // once.
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::chrono::nanoseconds processTreeTime() {
    std::chrono::nanoseconds total{0};
    for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        rusage usage{};
        ::getrusage(who, &usage);
        for (const timeval& t : {usage.ru_utime, usage.ru_stime})
            total += std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec);
    }
    return total;
}

long long peakResidentBytes() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    // On Linux ru_maxrss is in kilobytes, hence the factor of 1024.
    return static_cast<long long>(usage.ru_maxrss) * 1024;
}

long long peakResidentBytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6)) * 1024;  // in kB
    return 0;
}

Worker::Worker(const std::string& executable) : child_(spawnWorker(executable)) {}

bool Worker::send(std::string_view bytes) {
    // Any nonzero result, such as a pipe whose worker has ended, reports false.
    return Process::writeAll(child_->input(), bytes) == 0;
}

void Worker::closeInput() {
    child_->closeInput();
}

void Worker::closeOutput() {
    child_->closeOutput();
    // Marking stdout closed keeps pump from polling a descriptor that is gone and lets finish stop
    // waiting for it.
    outClosed_ = true;
}

// Reads whatever stdout and stderr hold within `timeout`; false on timeout.
bool Worker::pump(std::chrono::milliseconds timeout) {
    pollfd fds[2];
    int n = 0;
    // fds holds only the streams still open, and an index of -1 marks a stream left out so drain
    // skips it.
    int outIndex = -1, errIndex = -1;
    if (!outClosed_) {
        outIndex = n;
        fds[n++] = {child_->output(), POLLIN, 0};
    }
    if (!errClosed_) {
        errIndex = n;
        fds[n++] = {child_->error(), POLLIN, 0};
    }
    // With both streams closed there is nothing to wait for; this counts as success, so finish's
    // loop ends.
    if (n == 0) return true;
    int r = ::poll(fds, static_cast<nfds_t>(n), static_cast<int>(timeout.count()));
    // A timeout returns false. An interrupted poll counts as progress, so callers retry with the
    // time left. Any other poll error returns false.
    if (r <= 0) return r < 0 && errno == EINTR;
    char buffer[65536];
    auto drain = [&](int index, std::string& into, bool& closed) {
        // revents also reports a hang-up, so a closed pipe is read too, and its read of 0 marks
        // the stream closed.
        if (index < 0 || !fds[index].revents) return;
        ssize_t got = ::read(fds[index].fd, buffer, sizeof buffer);
        if (got > 0)
            into.append(buffer, static_cast<size_t>(got));
        else if (got == 0 || errno != EINTR)
            closed = true;
    };
    drain(outIndex, out_, outClosed_);
    drain(errIndex, err_, errClosed_);
    return true;
}

std::optional<std::string> Worker::readLine(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // out_ is never trimmed, so output() keeps everything; consumed_ marks where unreturned
        // bytes begin.
        size_t lf = out_.find('\n', consumed_);
        if (lf != std::string::npos) {
            std::string line = out_.substr(consumed_, lf - consumed_);
            consumed_ = lf + 1;
            return line;
        }
        // A trailing partial line without a line feed is never returned.
        if (outClosed_) return std::nullopt;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // The remaining time is truncated to whole milliseconds, so under 1 ms left counts as
        // timed out.
        if (left.count() <= 0 || !pump(left)) return std::nullopt;
    }
}

int Worker::finish(std::chrono::milliseconds timeout) {
    closeInput();
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // Both pipes must reach end of file, which happens once every holder of their write ends has
    // closed them.
    while (!outClosed_ || !errClosed_) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !pump(left)) {
            // Killing on timeout keeps the wait below from blocking indefinitely.
            child_->kill();
            break;
        }
    }
    int status = child_->wait();
    // A child ended by a signal, including the kill above, yields -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Worker::request(const std::string& jsonLine) {
    if (!send(jsonLine + "\n")) throw std::runtime_error("worker input closed");
    auto line = readLine();
    if (!line) throw std::runtime_error("no response from the worker");
    return *line;
}

std::string jsonString(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    char esc[8];
                    std::snprintf(esc, sizeof esc, "\\u%04x", c);
                    out += esc;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

std::string prepareRequest(std::string_view id) {
    return R"({"id":")" + std::string(id) +
           R"(","operation":"prepare","languages":[],"maxPages":0})";
}

std::string recognizeRequest(std::string_view path, const std::vector<std::string>& languages,
                             int64_t maxPages, std::string_view id) {
    std::string langs = "[";
    for (size_t i = 0; i < languages.size(); ++i) {
        // A comma goes before every element but the first.
        if (i) langs += ",";
        langs += jsonString(languages[i]);
    }
    langs += "]";
    return R"({"id":")" + std::string(id) + R"(","operation":"recognize","path":)" +
           jsonString(path) + R"(,"languages":)" + langs + R"(,"maxPages":)" +
           std::to_string(maxPages) + "}";
}

std::string extractRequest(std::string_view path, LocalTextExtractionCore::Kind kind,
                           const LocalTextExtractionCore::Limits& limits, std::string_view id) {
    return R"({"id":")" + std::string(id) + R"(","operation":"extractText","path":)" +
           jsonString(path) + R"(,"languages":[],"maxPages":1,"extractionKind":")" +
           LocalTextExtractionCore::name(kind) + R"(","extractionLimits":)" +
           LocalOCRWorkerWire::encodeJSON(limits) + "}";
}

LocalTextExtractionCore::Limits generousLimits() {
    LocalTextExtractionCore::Limits l;
    // 64 << 20 is 67,108,864 bytes (64 MiB), and 1 << 30 below is 1 GiB.
    l.pdfBytes = l.officeBytes = l.htmlBytes = l.imageBytes = 64 << 20;
    l.pdfPages = 1000;
    l.archiveEntryBytes = 64 << 20;
    l.textCharacters = 10'000'000;
    l.repositoryFileBytes = l.repositoryBytes = 1 << 30;
    l.repositoryFiles = 1000;
    // No deadline: the request's seconds are the wall's, and a test's outcome
    // must not depend on the machine's load.
    l.seconds = 0;
    return l;
}

void writeTextPdf(const std::string& path, const std::vector<PdfPage>& pages) {
    // With no pages the surface takes US Letter size (612 × 792 points) and the file gets no
    // pages.
    double w0 = pages.empty() ? 612 : pages[0].width;
    double h0 = pages.empty() ? 792 : pages[0].height;
    cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), w0, h0);
    cairo_t* cr = cairo_create(surface);
    for (const PdfPage& page : pages) {
        // The size applies to the page about to be drawn, so pages may differ in size.
        cairo_pdf_surface_set_size(surface, page.width, page.height);
        // A picture page is drawn at two pixels per point, as a scan at 144 dpi.
        constexpr double kPixelsPerPoint = 2;
        cairo_surface_t* picture =
            page.asPicture ? cairo_image_surface_create(
                                 CAIRO_FORMAT_RGB24, static_cast<int>(page.width * kPixelsPerPoint),
                                 static_cast<int>(page.height * kPixelsPerPoint))
                           : nullptr;
        // Text pages draw on the PDF context, so the text stays as glyphs; picture pages draw into
        // the image, so the PDF holds only a bitmap.
        cairo_t* drawn = picture ? cairo_create(picture) : cr;
        if (picture) cairo_scale(drawn, kPixelsPerPoint, kPixelsPerPoint);
        cairo_set_source_rgb(drawn, 1, 1, 1);
        cairo_paint(drawn);
        cairo_set_source_rgb(drawn, 0, 0, 0);
        cairo_select_font_face(drawn, "Liberation Sans", CAIRO_FONT_SLANT_NORMAL,
                               CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(drawn, page.fontSize);
        // Lines start one inch (72 points) from the top left, with each baseline 1.6 × fontSize
        // below the last: 22.4 points at 14 points.
        double y = 72;
        for (const std::string& line : page.lines) {
            cairo_move_to(drawn, 72, y);
            cairo_show_text(drawn, line.c_str());
            y += page.fontSize * 1.6;
        }
        if (picture) {
            cairo_destroy(drawn);
            cairo_save(cr);
            // Scaling by one half maps the pixel image back onto the page's points; save and
            // restore keep the scale off later pages.
            cairo_scale(cr, 1 / kPixelsPerPoint, 1 / kPixelsPerPoint);
            cairo_set_source_surface(cr, picture, 0, 0);
            cairo_paint(cr);
            cairo_restore(cr);
            cairo_surface_destroy(picture);
        }
        cairo_show_page(cr);
    }
    cairo_destroy(cr);
    // Finishing flushes the file, and errors surface then, so the status is read before the
    // surface is destroyed.
    cairo_surface_finish(surface);
    cairo_status_t status = cairo_surface_status(surface);
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS) throw std::runtime_error("cannot write PDF " + path);
}

}  // namespace TestSupport
