#pragma once

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace example {

// The device layer writes its diagnostics to standard output, from the
// caller's thread and from its report uploads. The example keeps its own
// report readable by taking file descriptor 1 over with a pipe: the library's
// lines are collected here and shown, indented, in the order they came; the
// example writes to the original standard output.
class LibraryOutput {
    struct Key {
        explicit Key() = default;
    };

  public:
    // Null when the descriptor could not be taken over; standard output then
    // stays as it is.
    static std::unique_ptr<LibraryOutput> Capture();
    ~LibraryOutput();
    LibraryOutput(const LibraryOutput&) = delete;
    LibraryOutput& operator=(const LibraryOutput&) = delete;

    // The original standard output.
    std::FILE* Original() const { return original_; }

    // Complete lines written so far and not yet taken. Flushes the C and C++
    // streams first, so that everything written before the call is included.
    std::vector<std::string> TakeLines();

    // Gives standard output back and returns what was not taken yet (an
    // unfinished last line included). Writers from then on reach the real
    // standard output. Later calls return nothing.
    std::vector<std::string> Release();

    // Use Capture.
    LibraryOutput(Key, int read_fd, int saved_fd, std::FILE* original);

  private:
    // Moves what is in the pipe into the buffer; callers hold the mutex.
    void DrainLocked();
    void Relay();

    int read_fd_;
    int saved_fd_;
    std::FILE* original_;
    std::mutex mutex_;
    std::string partial_;
    std::vector<std::string> lines_;
    bool stop_ = false;
    bool released_ = false;
    std::thread relay_;
};

}  // namespace example
