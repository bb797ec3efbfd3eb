// Threshold settings through a serial device's Init and the run-time reloads
// (codes 310 and 330), then the rule checks and the value reports on what the
// reload left.
//
// Input: a header byte, then texts separated by 0x00 bytes.
//   header   bit 0: the first reload uses code 330 (the codes alternate)
//   text 0   the device configuration as JSON ("appSetting",
//            "thresholdSetting"); empty or unparsable gives a null one
//   text 1.. reload texts, each followed by the checks
// The device's analog list holds a 9-character prefix, a 12-character id and
// two entries that select nothing, so signal ids such as ABCDEFGHIJKL and
// 121230280010 take limits and report criteria.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <streambuf>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <json/json.h>

#include <HttpTool.h>
#include <TQRDevice/TQRDevice.h>

#include "FuzzInput.h"

namespace {

[[noreturn]] void Fail(const char* what, const std::string& detail) {
    std::fprintf(stderr, "reload harness: %s: %s\n", what, detail.c_str());
    std::abort();
}

// Takes std::cout over, drops the text and counts the lines with which the
// report uploads end, so that every input can wait for its uploads.
class DoneLines : public std::streambuf {
  public:
    void WaitFor(unsigned long count) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!changed_.wait_for(lock, std::chrono::seconds(60), [&] { return done_ >= count; }))
            Fail("uploads did not end", std::to_string(done_) + " of " + std::to_string(count));
    }

  protected:
    int overflow(int c) override {
        if (c != traits_type::eof()) {
            const char ch = static_cast<char>(c);
            xsputn(&ch, 1);
        }
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        std::lock_guard<std::mutex> lock(mutex_);
        for (std::streamsize i = 0; i < n; ++i) {
            if (s[i] != '\n') {
                line_ += s[i];
                continue;
            }
            static const std::string kTail = " done ";
            if (line_.size() >= kTail.size() &&
                line_.compare(line_.size() - kTail.size(), kTail.size(), kTail) == 0) {
                ++done_;
                changed_.notify_all();
            }
            line_.clear();
        }
        return n;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string line_;
    unsigned long done_ = 0;
};

// Threads of this process, as the kernel lists them.
std::size_t ThreadCount() {
    std::error_code ec;
    std::size_t n = 0;
    for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end;
         it.increment(ec))
        ++n;
    return n;
}

// A loopback port nobody listens on: uploads fail at once instead of waiting.
int ClosedPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = 9;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    if (fd >= 0) close(fd);
    return port;
}

// What the replayed corpus reached.
struct Reached {
    unsigned long limits = 0;
    unsigned long uploads = 0;
    unsigned long applied = 0;
    unsigned long unparsed = 0;
    unsigned long thrown = 0;
} g_reached;

// Checks every limit against the alarm code rule.
class FuzzController : public TQRController {
  public:
    int SetDeviceThreshold(unsigned, const std::string& key, const std::string& kind, int level,
                           const std::string& code, const std::string& text, float) override {
        if (key.size() != 12) Fail("limit for a signal that is not analog", key);
        std::string want = key;
        want[3] = '2';
        want[7] = '0';
        const bool upper = kind == "upper";
        if ((!upper && kind != "lower") || (level != 1 && level != 2) || !text.empty())
            Fail("limit of an unknown kind", key + " " + kind);
        want[8] = upper ? (level == 2 ? '3' : '4') : (level == 2 ? '1' : '2');
        if (code != want) Fail("alarm code", key + " " + code);
        ++g_reached.limits;
        return 0;
    }
    void LogLine(const std::string&) override {}
};

class FuzzDevice : public TQRSPDevice {
  public:
    FuzzDevice() { ao_signal_ids_ = {"ABCDEFGHI", "121230280010", "AI0", "ABCDEFGHIJ"}; }
    int LoadFromCacheData(const char*, unsigned int) override { return 0; }

    // Rule checks and reports for the analog signals the settings know.
    unsigned long Probe() {
        static constexpr float kValues[] = {0.0f, 1000.0f, -1000.0f};
        std::vector<std::string> ids;
        for (const auto& entry : ao_report_settings_) {
            // Each report is a thread of its own; a few signals show it all.
            if (ids.size() == 4) break;
            ids.push_back(entry.first);
        }
        unsigned long reports = 0;
        int index = 0;
        for (const std::string& id : ids) {
            for (float v : kValues) {
                CheckThreshold(id, "probe", v, index++);
                const int r = CheckAOReport(id, v);
                if (r != 0 && r != 1) Fail("report result", std::to_string(r));
                reports += static_cast<unsigned long>(r);
            }
        }
        return reports;
    }
};

struct Host {
    DoneLines done;
    std::shared_ptr<FuzzController> controller = std::make_shared<FuzzController>();
    unsigned long uploads = 0;
    std::streambuf* saved = nullptr;
    std::size_t threads = 0;

    Host() {
        FILE* quiet = std::freopen("/dev/null", "w", stdout);
        (void)quiet;
        saved = std::cout.rdbuf(&done);
        // A sanitizer may start a thread of its own with the first thread.
        std::thread([] {}).join();
        threads = ThreadCount();
        web_port = ClosedPort();
        HttpTool::SetDefaultTimeouts(std::chrono::milliseconds(500),
                                     std::chrono::milliseconds(500));
    }
    // An upload thread still runs for a moment after its last line. Waiting
    // for it to go keeps its work out of the next input and away from the
    // static destructors at exit.
    void WaitForUploadThreads() {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        while (ThreadCount() > threads) {
            if (std::chrono::steady_clock::now() > until) {
                // A thread of someone else's that stays: count it in.
                threads = ThreadCount();
                return;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    }

    // std::cout outlives this object and is flushed at exit.
    ~Host() { std::cout.rdbuf(saved); }
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;
};

Json::Value ParseConfig(const std::string& text) {
    Json::Value root;
    try {
        if (text.empty() || !Json::Reader().parse(text, root, true)) return Json::Value();
    } catch (const Json::Exception&) {
        // The harness's own parse; the device never sees this text.
        return Json::Value();
    }
    return root;
}

}  // namespace

extern "C" int TqrFuzzReplayVerdict(void) {
    const Reached& r = g_reached;
    std::fprintf(stderr,
                 "reload replay: limits %lu, uploads %lu, reloads applied %lu, unparsed %lu, "
                 "thrown %lu\n",
                 r.limits, r.uploads, r.applied, r.unparsed, r.thrown);
    const bool all = r.limits && r.uploads && r.applied && r.unparsed && r.thrown;
    if (!all) std::fprintf(stderr, "reload replay: the corpus misses one of them\n");
    return all ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Host host;
    if (size == 0) return 0;
    const unsigned header = data[0];
    std::vector<std::string> texts(1);
    for (size_t i = 1; i < size; ++i) {
        if (data[i] == 0) {
            texts.emplace_back();
        } else {
            texts.back() += static_cast<char>(data[i]);
        }
    }

    FuzzDevice dev;
    try {
        dev.Init(host.controller, 1, ParseConfig(texts[0]));
    } catch (const Json::LogicError&) {
        // Type misuse in the configuration leaves Init by design.
    }
    for (size_t i = 1; i < texts.size() && i <= 8; ++i) {
        const int code = ((header ^ (i - 1)) & 1) != 0 ? 330 : 310;
        int out = 0;
        try {
            const int r = dev.DeviceIoControl(code, texts[i].data(),
                                              static_cast<int>(texts[i].size()), nullptr, 0, out);
            if (r != 0 && r != -1) Fail("reload result", std::to_string(r));
            ++(r == 0 ? g_reached.applied : g_reached.unparsed);
        } catch (const Json::LogicError&) {
            // Type misuse in the text.
            ++g_reached.thrown;
        } catch (const Json::RuntimeError&) {
            // Nesting beyond the parser's limit.
            ++g_reached.thrown;
        }
        if (out != 0) Fail("reload wrote its output", std::to_string(out));
        const unsigned long uploads = dev.Probe();
        host.uploads += uploads;
        g_reached.uploads += uploads;
    }
    dev.Reset();
    host.done.WaitFor(host.uploads);
    host.WaitForUploadThreads();
    return 0;
}
