/*
 * Runs the example program as a child and gathers all it prints, and gives tests a scratch
 * directory for its configuration. The command line is the launcher's pieces, then the binary,
 * then the test's arguments. Both output streams of the child share one pipe, which is read to its
 * end before the child is reaped, so a talkative child does not block on a full pipe. One deadline
 * covers reading and reaping; past it the child is killed and the output read so far is returned.
 */
#include "ExampleProcess.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// Empty pieces are skipped: "a;;b" gives a and b. An empty text gives no parts, and the example
// binary itself becomes argv[0].
std::vector<std::string> Launcher() {
    std::vector<std::string> parts;
    const std::string text = TQR_EXAMPLE_LAUNCHER;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(';', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

}  // namespace

std::string WithoutWebLines(const std::string& output) {
    std::string out;
    std::size_t start = 0;
    while (start < output.size()) {
        std::size_t end = output.find('\n', start);
        end = end == std::string::npos ? output.size() : end + 1;
        if (output.compare(start, 7, "  web: ") != 0) out.append(output, start, end - start);
        start = end;
    }
    return out;
}

std::string ShippedConfigDir() {
    return TQR_EXAMPLE_CONFIG_DIR;
}

ExampleRun RunExample(const std::vector<std::string>& args, std::chrono::milliseconds limit) {
    std::vector<std::string> argv_text = Launcher();
    argv_text.push_back(TQR_EXAMPLE_BINARY);
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    // These pointers lead into the strings of argv_text, which must not grow or change until the
    // spawn is done.
    std::vector<char*> argv;
    for (std::string& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    int fds[2];
    // Both pipe ends close in the child on exec; the dup2 copies stay, since they do not inherit
    // the close-on-exec flag. The parent has to close its own write end too, or the read loop
    // would never meet the end of output.
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned != 0) {
        ::close(fds[0]);
        throw std::runtime_error("cannot start " + argv_text[0]);
    }

    ExampleRun run;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool timed_out = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timed_out = true;
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) continue;
        char buffer[4096];
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n > 0) {
            run.output.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;  // end of output
    }
    ::close(fds[0]);
    // The output has ended; the exit should follow at once, but never wait
    // past the limit for it.
    int status = 0;
    pid_t done = 0;
    while (!timed_out) {
        done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid || (done < 0 && errno != EINTR)) break;
        if (std::chrono::steady_clock::now() >= deadline) {
            timed_out = true;
            break;
        }
        ::poll(nullptr, 0, 10);
    }
    if (timed_out) {
        ::kill(pid, SIGKILL);
        // The blocking wait reaps the killed child; exit_code keeps its -1.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return run;
    }
    // Death by a signal leaves exit_code at -1 as well.
    if (done == pid && WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
    return run;
}

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/tqr-example-test-XXXXXX";
    // mkdtemp writes the final name over the six X in place, so it needs the string's own buffer.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    // With an error code, a failed removal is not thrown out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void TempDir::Write(const std::string& name, const std::string& content) const {
    std::ofstream out(path_ + "/" + name, std::ios::binary);
    out << content;
}
