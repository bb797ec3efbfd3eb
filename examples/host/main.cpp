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

// Exit codes of a run that does not get as far as its rounds.
constexpr int kExitDone = 0;
constexpr int kExitUsage = 2;

void Fail(const std::string& message) {
    std::fprintf(stderr, "tqr-example: %s\n", message.c_str());
}

// Reads the command line into options. False when there is nothing to run,
// with the exit code set: after --help, or after an error (printed).
bool ParseCommandLine(int argc, char** argv, Options& options, int& exit_code) {
    options.config_dir = TQR_EXAMPLE_CONFIG_DIR;
    std::string error;
    switch (ParseOptions(argc, argv, options, error)) {
        case ParseResult::kHelp:
            std::fputs(Usage(argv[0]).c_str(), stdout);
            exit_code = kExitDone;
            return false;
        case ParseResult::kError:
            std::fprintf(stderr, "tqr-example: %s\n%s", error.c_str(), Usage(argv[0]).c_str());
            exit_code = kExitUsage;
            return false;
        case ParseResult::kRun:
            break;
    }
    return true;
}

// The configurations, and every --serial naming one of them. False (and
// printed) otherwise.
bool LoadDeployment(const Options& options, std::vector<DeviceConfig>& configs) {
    std::string error;
    if (!LoadConfigs(options.config_dir, configs, error)) {
        Fail(error);
        return false;
    }
    for (const SerialLine& line : options.serial) {
        bool known = line.device.empty();
        for (const DeviceConfig& c : configs) known = known || c.name == line.device;
        if (!known) {
            Fail("--serial names no configured device: " + line.device);
            return false;
        }
    }
    return true;
}

Console::LibraryLines ShownLibraryLines(const Options& options) {
    if (options.quiet) return Console::LibraryLines::kNone;
    if (options.verbose) return Console::LibraryLines::kAll;
    return Console::LibraryLines::kAllButUploads;
}

// Simulated equipment, or the serial line that --serial gives the device.
std::unique_ptr<Port> PortFor(const Options& options, const std::vector<DeviceConfig>& configs,
                              std::size_t index, const DriverKind& kind) {
    const std::string path = SerialPathFor(options, configs, index);
    if (path.empty()) return std::make_unique<SimulatedPort>(kind.simulate(configs[index].config));
    return std::make_unique<TermiosPort>(path);
}

// Creates each configured device, wires it to its port and runs its Init,
// as a host does once at start.
void AddDevices(const std::shared_ptr<ExampleController>& controller, Console& console,
                const Options& options, const std::vector<DeviceConfig>& configs) {
    for (std::size_t i = 0; i < configs.size(); ++i) {
        const DeviceConfig& c = configs[i];
        const DriverKind& kind = *FindDriver(c.driver);
        std::shared_ptr<TQRSPDevice> device = kind.create();
        ExampleController::Device& d = controller->Add(c.name, kind.class_name, c.data_id, device,
                                                       PortFor(options, configs, i, kind));
        console.Print("device " + c.name + ": " + kind.class_name + ", data_id " +
                      std::to_string(c.data_id) + ", " + d.port->Describe());
        const int result = device->Init(controller, c.data_id, c.config);
        console.Print("  Init -> " + std::to_string(result));
        controller->PrintSettings(d);
    }
}

// Every round polls every device once, one after the other.
void RunRounds(ExampleController& controller, Console& console, const Options& options) {
    const std::chrono::milliseconds timeout(options.timeout_ms);
    for (int round = 1; round <= options.rounds; ++round) {
        console.Print("round " + std::to_string(round) + "/" + std::to_string(options.rounds));
        for (auto& d : controller.devices()) controller.RunRound(*d, timeout);
        if (round < options.rounds) {
            std::this_thread::sleep_for(std::chrono::milliseconds(options.interval_ms));
        }
    }
}

// Uploads run on detached threads. Wait, bounded, until every upload that
// printed its start line has printed its done line and the library has been
// quiet for a moment: a thread started last may not have printed yet.
void WaitForUploads(Console& console) {
    const auto now = [] { return std::chrono::steady_clock::now(); };
    const auto until = now() + kUploadWait;
    if (!console.CountsUploads()) {
        std::this_thread::sleep_for(kQuietPeriod);
        return;
    }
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
            return;
        }
    }
}

std::size_t UnfinishedUploads(const Console& console) {
    return console.UploadsStarted() > console.UploadsDone()
               ? console.UploadsStarted() - console.UploadsDone()
               : 0;
}

void PrintSummary(Console& console, const Options& options, const ExampleController::Totals& t,
                  std::size_t unfinished) {
    console.Print(
        "summary: " + Count(options.rounds, "round") + ", " +
        Count(t.device_rounds, "device round") + ", " + std::to_string(t.failed_rounds) +
        " failed, " + Count(t.rules, "rule") + ", " + Count(t.alarms_raised, "alarm") +
        " raised, " + std::to_string(t.alarms_cleared) + " cleared, " +
        Count(console.ReportsShown(), "report") + " received" +
        (unfinished > 0 ? ", " + Count(unfinished, "upload") + " unfinished" : std::string()));
}

int Run(int argc, char** argv) {
    Options options;
    int exit_code = kExitDone;
    if (!ParseCommandLine(argc, argv, options, exit_code)) return exit_code;
    std::vector<DeviceConfig> configs;
    if (!LoadDeployment(options, configs)) return kExitUsage;

    std::unique_ptr<LibraryOutput> library = LibraryOutput::Capture();
    std::FILE* out = library ? library->Original() : stdout;

    WebService web;
    std::string error;
    if (!web.Start(error)) {
        Fail(error);
        return kExitUsage;
    }
    // The device layer sends its value reports to this port.
    web_port = web.Port();
    HttpTool::SetDefaultTimeouts(std::chrono::milliseconds(500), std::chrono::milliseconds(2000));

    Console console(out, library.get(), &web, ShownLibraryLines(options));
    auto controller = std::make_shared<ExampleController>(console, options.trace);
    console.Print("tqr-example: " + std::to_string(configs.size()) + " devices, " +
                  std::to_string(options.rounds) + " rounds every " +
                  std::to_string(options.interval_ms) +
                  " ms, web service on 127.0.0.1:" + std::to_string(web.Port()));

    AddDevices(controller, console, options, configs);
    RunRounds(*controller, console, options);

    WaitForUploads(console);
    console.Drain();
    console.ReleaseLibrary();

    const std::size_t unfinished = UnfinishedUploads(console);
    PrintSummary(console, options, controller->totals(), unfinished);
    const int code = controller->totals().failed_rounds > 0 ? 1 : 0;
    if (unfinished > 0) {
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
