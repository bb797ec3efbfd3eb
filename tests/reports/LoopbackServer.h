#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

// A small HTTP server on 127.0.0.1 at an ephemeral port that records the
// request line of every request it receives.
class LoopbackServer {
  public:
    enum class Mode {
        kAnswer,  // reply at once
        kHold,    // keep every request unanswered until ReleaseHeld()
        kSilent,  // accept and read, never reply
    };

    explicit LoopbackServer(Mode mode = Mode::kAnswer);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int Port() const { return port_; }

    // The raw reply sent in kAnswer mode (and by ReleaseHeld), and whether
    // the connection is closed after it.
    void SetReply(std::string reply, bool close_after = true);

    // Answers every held request and answers later ones at once.
    void ReleaseHeld();

    std::vector<std::string> RequestLines() const;
    std::vector<std::string> HostHeaders() const;
    // Connections whose client closed its side.
    std::size_t ClosedByClient() const;

    // Bounded waits; true when the condition was met in time.
    bool WaitForRequests(std::size_t count, std::chrono::seconds limit) const;
    bool WaitForHeld(std::size_t count, std::chrono::seconds limit) const;
    bool WaitForClosedByClient(std::size_t count, std::chrono::seconds limit) const;

  protected:
    struct Connection;

    void Accept();
    void Read(std::shared_ptr<Connection> conn);
    void Reply(std::shared_ptr<Connection> conn);
    void WatchForClose(std::shared_ptr<Connection> conn);
    bool WaitUntil(std::chrono::seconds limit, const std::function<bool()>& done) const;

    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    int port_ = 0;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    Mode mode_;
    std::string reply_;
    bool close_after_ = true;
    std::vector<std::string> request_lines_;
    std::vector<std::string> host_headers_;
    std::vector<std::shared_ptr<Connection>> held_;
    std::size_t closed_by_client_ = 0;
    std::thread thread_;
};

// Text collected from writers on many threads, with a bounded wait for it.
class LockedCapture {
  public:
    void Append(const char* s, std::size_t n);
    std::string Text() const;
    // Number of times `needle` occurs in the text.
    std::size_t Count(const std::string& needle) const;
    bool WaitForCount(const std::string& needle, std::size_t count,
                      std::chrono::seconds limit) const;

  protected:
    static std::size_t CountIn(const std::string& text, const std::string& needle);

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::string text_;
};

// The one buffer behind std::cout for the whole test run, installed on first
// use and removed at exit. Captures attach to it and detach again, so the
// buffer of std::cout is never swapped while a report thread may be writing
// (a thread may still flush after its last line has been seen).
class CoutTap : public std::streambuf {
  public:
    static CoutTap& Instance();
    void Attach(LockedCapture* sink);
    void Detach();

  protected:
    CoutTap();
    ~CoutTap() override;

    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int sync() override;

    std::mutex mutex_;
    LockedCapture* sink_ = nullptr;
    std::streambuf* original_;
};

// Collects what is written to std::cout for the lifetime of the object.
class CoutCapture {
  public:
    CoutCapture();
    ~CoutCapture();
    CoutCapture(const CoutCapture&) = delete;
    CoutCapture& operator=(const CoutCapture&) = delete;

    LockedCapture& buffer() { return buffer_; }
    std::string Text() const { return buffer_.Text(); }

  protected:
    LockedCapture buffer_;
};
