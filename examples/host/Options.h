#pragma once

#include <string>
#include <vector>

namespace example {

struct SerialLine {
    std::string device;  // configuration "name"; empty: the first device
    std::string path;
};

struct Options {
    int rounds = 4;
    int interval_ms = 250;
    int timeout_ms = 1000;
    std::string config_dir;
    std::vector<SerialLine> serial;
    bool quiet = false;    // no library lines at all
    bool verbose = false;  // the library's upload lines too
    bool trace = false;
};

enum class ParseResult { kRun, kHelp, kError };

// Reads the command line into options (which hold the defaults on entry).
ParseResult ParseOptions(int argc, const char* const* argv, Options& options, std::string& error);

std::string Usage(const std::string& program);

}  // namespace example
