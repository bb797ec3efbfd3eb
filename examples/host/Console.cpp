#include "Console.h"

namespace example {

namespace {

bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

std::string DescribeReport(const ValueReport& report) {
    std::string text = report.kind + " data_id=" + std::to_string(report.data_id) +
                       " signal_id=" + report.signal_id;
    if (report.kind == "ai") text += " value=" + report.value;
    return text;
}

Console::Console(std::FILE* out, LibraryOutput* library, WebService* web, LibraryLines show)
    : out_(out), library_(library), web_(web), show_(show) {}

void Console::ShowLibraryLine(const std::string& text) {
    // An upload writes its line in one piece, but the library's other lines
    // go out in several, so an upload line can land inside one of them. Put
    // such a line back together: what came before the upload line waits for
    // the rest, which follows as the next line.
    std::string line = held_ + text;
    held_.clear();
    const bool start = EndsWith(line, " start ");
    const bool done = EndsWith(line, " done ");
    const std::size_t url = line.rfind("http://");
    if ((start || done) && url != std::string::npos) {
        if (start) ++uploads_started_;
        if (done) ++uploads_done_;
        if (url > 0) {
            held_ = line.substr(0, url);
            line.erase(0, url);
        }
        ++library_lines_;
        if (show_ == LibraryLines::kAll) std::fprintf(out_, "  lib| %s\n", line.c_str());
        return;
    }
    ++library_lines_;
    if (show_ != LibraryLines::kNone) std::fprintf(out_, "  lib| %s\n", line.c_str());
}

void Console::DrainLibrary() {
    if (library_ == nullptr) return;
    for (const std::string& line : library_->TakeLines()) ShowLibraryLine(line);
}

void Console::Drain() {
    DrainLibrary();
    if (web_ != nullptr) {
        for (const ValueReport& report : web_->TakeReports()) {
            ++reports_shown_;
            std::fprintf(out_, "  web: %s\n", DescribeReport(report).c_str());
        }
    }
    std::fflush(out_);
}

void Console::ReleaseLibrary() {
    if (library_ == nullptr) return;
    for (const std::string& line : library_->Release()) ShowLibraryLine(line);
    if (!held_.empty()) ShowLibraryLine(std::string());
    library_ = nullptr;
    std::fflush(out_);
}

void Console::Print(const std::string& line) {
    Drain();
    std::fprintf(out_, "%s\n", line.c_str());
    std::fflush(out_);
}

void Console::Detail(const std::string& line) {
    DrainLibrary();
    std::fprintf(out_, "%s\n", line.c_str());
    std::fflush(out_);
}

}  // namespace example
