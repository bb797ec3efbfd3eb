// tqr-example: a small controller that runs the two example drivers through
// polling rounds and prints what it sees. See --help.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <HttpTool.h>

#include "Console.h"
#include "DeviceCatalog.h"
#include "ExampleController.h"
#include "LibraryOutput.h"
#include "Options.h"
#include "SimulatedPort.h"
#include "TermiosPort.h"
#include "WebService.h"

#ifndef TQR_EXAMPLE_CONFIG_DIR
#define TQR_EXAMPLE_CONFIG_DIR "config"
#endif

namespace {

using namespace std::chrono_literals;
using namespace example;

// Upper bound for the report uploads still running when the last round ends.
constexpr auto kUploadWait = 3s;
// How long the library must stay silent before the uploads count as done.
constexpr auto kQuietPeriod = 150ms;

template <typename N>
std::string Count(N n, const char* what) {
    return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

std::string SerialPathFor(const Options& options, const std::vector<DeviceConfig>& devices,
                          std::size_t index) {
    for (const SerialLine& line : options.serial) {
        const bool first = line.device.empty() && index == 0;
        if (first || line.device == devices[index].name) return line.path;
    }
    return std::string();
}

int Run(int argc, char** argv) {
    Options options;
    options.config_dir = TQR_EXAMPLE_CONFIG_DIR;
    std::string error;
    switch (ParseOptions(argc, argv, options, error)) {
        case ParseResult::kHelp:
            std::fputs(Usage(argv[0]).c_str(), stdout);
            return 0;
        case ParseResult::kError:
            std::fprintf(stderr, "tqr-example: %s\n%s", error.c_str(), Usage(argv[0]).c_str());
            return 2;
        case ParseResult::kRun:
            break;
    }

    std::vector<DeviceConfig> configs;
    if (!LoadConfigs(options.config_dir, configs, error)) {
        std::fprintf(stderr, "tqr-example: %s\n", error.c_str());
        return 2;
    }
    for (const SerialLine& line : options.serial) {
        bool known = line.device.empty();
        for (const DeviceConfig& c : configs) known = known || c.name == line.device;
        if (!known) {
            std::fprintf(stderr, "tqr-example: --serial names no configured device: %s\n",
                         line.device.c_str());
            return 2;
        }
    }

    std::unique_ptr<LibraryOutput> library = LibraryOutput::Capture();
    std::FILE* out = library ? library->Original() : stdout;

    WebService web;
    if (!web.Start(error)) {
        std::fprintf(stderr, "tqr-example: %s\n", error.c_str());
        return 2;
    }
    // The device layer sends its value reports to this port.
    web_port = web.Port();
    HttpTool::SetDefaultTimeouts(std::chrono::milliseconds(500), std::chrono::milliseconds(2000));

    const Console::LibraryLines show = options.quiet     ? Console::LibraryLines::kNone
                                       : options.verbose ? Console::LibraryLines::kAll
                                                         : Console::LibraryLines::kAllButUploads;
    Console console(out, library.get(), &web, show);
    auto controller = std::make_shared<ExampleController>(console, options.trace);

    console.Print("tqr-example: " + std::to_string(configs.size()) + " devices, " +
                  std::to_string(options.rounds) + " rounds every " +
                  std::to_string(options.interval_ms) +
                  " ms, web service on 127.0.0.1:" + std::to_string(web.Port()));

    for (std::size_t i = 0; i < configs.size(); ++i) {
        const DeviceConfig& c = configs[i];
        const DriverKind& kind = *FindDriver(c.driver);
        const std::string path = SerialPathFor(options, configs, i);
        std::unique_ptr<Port> port;
        if (path.empty()) {
            port = std::make_unique<SimulatedPort>(kind.simulate(c.config));
        } else {
            port = std::make_unique<TermiosPort>(path);
        }
        std::shared_ptr<TQRSPDevice> device = kind.create();
        ExampleController::Device& d =
            controller->Add(c.name, kind.class_name, c.data_id, device, std::move(port));
        console.Print("device " + c.name + ": " + kind.class_name + ", data_id " +
                      std::to_string(c.data_id) + ", " + d.port->Describe());
        const int result = device->Init(controller, c.data_id, c.config);
        console.Print("  Init -> " + std::to_string(result));
        controller->PrintSettings(d);
    }

    for (int round = 1; round <= options.rounds; ++round) {
        console.Print("round " + std::to_string(round) + "/" + std::to_string(options.rounds));
        for (auto& d : controller->devices()) {
            controller->RunRound(*d, std::chrono::milliseconds(options.timeout_ms));
        }
        if (round < options.rounds) {
            std::this_thread::sleep_for(std::chrono::milliseconds(options.interval_ms));
        }
    }

    // Uploads run on detached threads. Wait, bounded, until every upload that
    // printed its start line has printed its done line and the library has
    // been quiet for a moment: a thread started last may not have printed yet.
    const auto now = [] { return std::chrono::steady_clock::now(); };
    const auto until = now() + kUploadWait;
    if (console.CountsUploads()) {
        console.Drain();
        std::size_t seen = console.LibraryLinesSeen();
        auto quiet_since = now();
        while (now() < until) {
            std::this_thread::sleep_for(20ms);
            console.Drain();
            if (console.LibraryLinesSeen() != seen) {
                seen = console.LibraryLinesSeen();
                quiet_since = now();
            } else if (console.UploadsDone() == console.UploadsStarted() &&
                       now() - quiet_since >= kQuietPeriod) {
                break;
            }
        }
    } else {
        std::this_thread::sleep_for(kQuietPeriod);
    }
    console.Drain();
    console.ReleaseLibrary();

    const ExampleController::Totals& t = controller->totals();
    const std::size_t outstanding = console.UploadsStarted() > console.UploadsDone()
                                        ? console.UploadsStarted() - console.UploadsDone()
                                        : 0;
    console.Print(
        "summary: " + Count(options.rounds, "round") + ", " +
        Count(t.device_rounds, "device round") + ", " + std::to_string(t.failed_rounds) +
        " failed, " + Count(t.rules, "rule") + ", " + Count(t.alarms_raised, "alarm") +
        " raised, " + std::to_string(t.alarms_cleared) + " cleared, " +
        Count(console.ReportsShown(), "report") + " received" +
        (outstanding > 0 ? ", " + Count(outstanding, "upload") + " unfinished" : std::string()));
    const int code = t.failed_rounds > 0 ? 1 : 0;
    if (outstanding > 0) {
        // Threads still inside the HTTP client must not see the process
        // being torn down around them.
        std::fflush(out);
        std::fflush(stdout);
        std::_Exit(code);
    }
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    return Run(argc, argv);
}
