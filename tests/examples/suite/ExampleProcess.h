#pragma once

#include <chrono>
#include <string>
#include <vector>

// Runs tqr-example as a child process and collects what it prints.
struct ExampleRun {
    int exit_code = -1;  // -1 when it did not exit by itself in time
    std::string output;  // standard output and standard error together
};

ExampleRun RunExample(const std::vector<std::string>& args,
                      std::chrono::milliseconds limit = std::chrono::seconds(30));

// The output without the web service's lines ("  web: "): reports arrive in
// their own time, so sequences of the controller's lines are checked
// without them.
std::string WithoutWebLines(const std::string& output);

// The shipped configuration directory.
std::string ShippedConfigDir();

// A directory removed with everything in it when the object goes.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    void Write(const std::string& name, const std::string& content) const;

  private:
    std::string path_;
};
