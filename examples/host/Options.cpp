/*
 * Turns the command line into settings for a polling run and supplies the matching help text.
 * ParseOptions walks the arguments from left to right and writes each accepted one straight into
 * the caller's options, so a setting that is not mentioned keeps the value it had on entry.
 * Numbers pass through ParseInt, which enforces the range given at the call. The first bad
 * argument ends the walk with a message in error, and whatever was stored before it stays stored.
 */
#include "Options.h"

#include <cerrno>
#include <cstdlib>

namespace example {

namespace {

// Accepts text only if strtol consumes it to the end and the result lies within low and high, both
// included. "12x" fails because end stops at the x. On failure value is left alone, so the default
// survives.
bool ParseInt(const std::string& text, int low, int high, int& value) {
    if (text.empty()) return false;
    // strtol reports overflow through errno but never clears it, so an old error would otherwise
    // reject a good number.
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < low || v > high) return false;
    value = static_cast<int>(v);
    return true;
}

}  // namespace

std::string Usage(const std::string& program) {
    return "usage: " + program +
           " [--rounds N] [--interval MS] [--timeout MS] [--serial [NAME=]PATH]...\n"
           "       [--config DIR] [--trace] [--quiet | --verbose]\n"
           "\n"
           "Loads the drivers configured in DIR/*.json, runs N polling rounds MS apart\n"
           "against simulated equipment and prints what the controller sees.\n"
           "\n"
           "  --rounds N        polling rounds, 1 to 100000 (default 4)\n"
           "  --interval MS     pause between rounds, 0 to 60000 ms (default 250)\n"
           "  --timeout MS      longest wait for a device's round, 10 to 60000 ms (default 1000)\n"
           "  --serial PATH     talk to real equipment on a serial line or pseudo-terminal\n"
           "                    instead of the simulation; NAME= picks the device (default:\n"
           "                    the first); the device's baud rate, stop bits and parity apply\n"
           "  --config DIR      configuration directory (default: examples/config of the\n"
           "                    source tree)\n"
           "  --trace           print every frame sent and received\n"
           "  --quiet           hide the library's own output lines (\"lib|\")\n"
           "  --verbose         show them all, the report uploads' start and done lines too\n";
}

ParseResult ParseOptions(int argc, const char* const* argv, Options& options, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Fetches the argument after the current option and moves i past it, so the loop does not
        // read it as an option. It is taken as it stands, even if it begins with "--".
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) {
                error = arg + " needs a value";
                return false;
            }
            out = argv[++i];
            return true;
        };
        std::string v;
        // Help wins at once: arguments after it are not checked, though an error before it has
        // already been returned.
        if (arg == "--help" || arg == "-h") return ParseResult::kHelp;
        if (arg == "--quiet") {
            options.quiet = true;
        } else if (arg == "--verbose") {
            options.verbose = true;
        } else if (arg == "--trace") {
            options.trace = true;
        } else if (arg == "--rounds") {
            if (!value(v)) return ParseResult::kError;
            if (!ParseInt(v, 1, 100000, options.rounds)) {
                error = "--rounds takes a number from 1 to 100000, not \"" + v + "\"";
                return ParseResult::kError;
            }
        } else if (arg == "--interval") {
            if (!value(v)) return ParseResult::kError;
            if (!ParseInt(v, 0, 60000, options.interval_ms)) {
                error = "--interval takes milliseconds from 0 to 60000, not \"" + v + "\"";
                return ParseResult::kError;
            }
        } else if (arg == "--timeout") {
            if (!value(v)) return ParseResult::kError;
            if (!ParseInt(v, 10, 60000, options.timeout_ms)) {
                error = "--timeout takes milliseconds from 10 to 60000, not \"" + v + "\"";
                return ParseResult::kError;
            }
        } else if (arg == "--config") {
            if (!value(options.config_dir)) return ParseResult::kError;
        } else if (arg == "--serial") {
            if (!value(v)) return ParseResult::kError;
            SerialLine line;
            // A path starts with '/' or '.'; NAME=PATH names the device.
            const std::size_t eq = v.find('=');
            // "meter=/dev/ttyS0" gives device "meter" and path "/dev/ttyS0", while "./a=b" is kept
            // whole as a path. Only the first '=' splits, so the path may contain more of them.
            if (eq != std::string::npos && v[0] != '/' && v[0] != '.') {
                line.device = v.substr(0, eq);
                line.path = v.substr(eq + 1);
            } else {
                line.path = v;
            }
            // Catches both an empty argument and a name with nothing after its '='.
            if (line.path.empty()) {
                error = "--serial needs a path";
                return ParseResult::kError;
            }
            options.serial.push_back(line);
        } else {
            error = "unknown option " + arg;
            return ParseResult::kError;
        }
    }
    return ParseResult::kRun;
}

}  // namespace example
