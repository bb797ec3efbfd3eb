#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

#include "LibraryOutput.h"
#include "WebService.h"

namespace example {

// The example's report. Before each of its own lines it shows, in order of
// arrival, the library's standard-output lines ("lib|") and the value
// reports the web service received ("web:"), so the report reads in the
// order things happened.
class Console {
  public:
    enum class LibraryLines {
        kNone,
        kAllButUploads,  // an upload's start and done lines add nothing to its "web:" line
        kAll,
    };

    // out: where the report goes. library and web may be null.
    Console(std::FILE* out, LibraryOutput* library, WebService* web, LibraryLines show);

    void Print(const std::string& line);
    // A line inside a block (a rule of a batch, an alarm): the reports that
    // arrived meanwhile wait for the next Print, so they do not split it.
    void Detail(const std::string& line);
    // Shows what has arrived from the library and the web service.
    void Drain();
    // Gives standard output back to the library and shows its last lines.
    void ReleaseLibrary();

    // Report uploads the library started and finished, counted from its
    // " start " and " done " lines.
    std::size_t UploadsStarted() const { return uploads_started_; }
    std::size_t UploadsDone() const { return uploads_done_; }
    std::size_t ReportsShown() const { return reports_shown_; }
    // Number of library lines seen so far: it stops growing when the library
    // has gone quiet.
    std::size_t LibraryLinesSeen() const { return library_lines_; }
    bool CountsUploads() const { return library_ != nullptr; }

  private:
    void DrainLibrary();
    void ShowLibraryLine(const std::string& line);

    std::FILE* out_;
    LibraryOutput* library_;
    WebService* web_;
    LibraryLines show_;
    std::size_t uploads_started_ = 0;
    std::size_t uploads_done_ = 0;
    std::size_t reports_shown_ = 0;
    std::size_t library_lines_ = 0;
    std::string held_;  // start of a library line interrupted by an upload line
};

// "ai data_id=101 signal_id=180100100001 value=24.5"
std::string DescribeReport(const ValueReport& report);

}  // namespace example
