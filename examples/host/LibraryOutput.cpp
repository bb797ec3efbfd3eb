/*
 * Redirects file descriptor 1 into a non-blocking pipe and splits what arrives into lines. A relay
 * thread empties the pipe in the background while TakeLines drains it on demand; both work on
 * partial_ and lines_ under the mutex. Release puts the descriptor back first, then stops and
 * joins the relay and collects the rest.
 */
#include "LibraryOutput.h"

#include <cerrno>
#include <iostream>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace example {

std::unique_ptr<LibraryOutput> LibraryOutput::Capture() {
    // Text buffered before the switch has to leave now, or it would end up in the pipe.
    std::fflush(stdout);
    std::cout.flush();
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return nullptr;
    // One copy of the original descriptor to restore it, one for our stream.
    const int saved = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    const int own = saved >= 0 ? ::fcntl(saved, F_DUPFD_CLOEXEC, 3) : -1;
    std::FILE* original = own >= 0 ? ::fdopen(own, "w") : nullptr;
    if (original == nullptr || ::dup2(fds[1], STDOUT_FILENO) < 0) {
        // After fdopen the stream owns the descriptor, so fclose closes it; without a stream it is
        // closed directly.
        if (original != nullptr) {
            std::fclose(original);
        } else if (own >= 0) {
            ::close(own);
        }
        if (saved >= 0) ::close(saved);
        ::close(fds[0]);
        ::close(fds[1]);
        return nullptr;
    }
    ::close(fds[1]);
    ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    // A pipe is fully buffered by default; lines should arrive as written.
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    return std::make_unique<LibraryOutput>(Key{}, fds[0], saved, original);
}

LibraryOutput::LibraryOutput(Key, int read_fd, int saved_fd, std::FILE* original)
    : read_fd_(read_fd), saved_fd_(saved_fd), original_(original) {
    // Keeps the pipe empty while the example is busy elsewhere, so that a
    // writer never blocks on a full pipe.
    relay_ = std::thread([this] { Relay(); });
}

LibraryOutput::~LibraryOutput() {
    Release();
    std::fclose(original_);
    ::close(read_fd_);
}

std::vector<std::string> LibraryOutput::Release() {
    std::vector<std::string> rest;
    if (released_) return rest;
    released_ = true;
    // Flushed while descriptor 1 still leads to the pipe, so buffered text is captured too.
    std::fflush(stdout);
    std::cout.flush();
    ::dup2(saved_fd_, STDOUT_FILENO);
    ::close(saved_fd_);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    // Joined without holding the mutex, which the relay needs to see stop_.
    relay_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    DrainLocked();
    if (!partial_.empty()) lines_.push_back(partial_);
    partial_.clear();
    rest.swap(lines_);
    return rest;
}

// An unfinished line waits in partial_ for its end: "ab\ncd" adds the line "ab" and keeps "cd".
void LibraryOutput::DrainLocked() {
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(read_fd_, buffer, sizeof buffer);
        if (n > 0) {
            partial_.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;  // empty (EAGAIN), closed, or an error
    }
    std::size_t start = 0;
    for (std::size_t nl = partial_.find('\n'); nl != std::string::npos;
         nl = partial_.find('\n', start)) {
        lines_.push_back(partial_.substr(start, nl - start));
        start = nl + 1;
    }
    partial_.erase(0, start);
}

void LibraryOutput::Relay() {
    for (;;) {
        // The 50 ms limit lets the relay notice stop_ even when nothing is written.
        pollfd p{read_fd_, POLLIN, 0};
        ::poll(&p, 1, 50);
        std::lock_guard<std::mutex> lock(mutex_);
        DrainLocked();
        if (stop_) return;
    }
}

std::vector<std::string> LibraryOutput::TakeLines() {
    std::fflush(stdout);
    std::cout.flush();
    std::lock_guard<std::mutex> lock(mutex_);
    DrainLocked();
    std::vector<std::string> out;
    out.swap(lines_);
    return out;
}

}  // namespace example
