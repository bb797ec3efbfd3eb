/*
 * Provides a small HTTP server for tests and a capture of std::cout. One thread runs the server:
 * accepting a connection leads to reading its request header, recording it, answering or holding
 * it and then watching for the client to close. The test thread shares the records with it under
 * mutex_ and waits for changes through changed_. For the capture, a single stream buffer put in
 * place of the one in std::cout hands text to the attached sink, or to the original buffer if
 * there is none.
 */
#include "LoopbackServer.h"

#include <iostream>
#include <utility>

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

namespace asio = boost::asio;
using tcp = boost::asio::ip::tcp;

// Owned by the handlers that capture it: the connection closes when the last pending operation, or
// the list of held ones, lets go of it.
struct LoopbackServer::Connection {
    explicit Connection(asio::io_context& io) : socket(io) {}
    tcp::socket socket;
    asio::streambuf in;
    char scratch[256];
};

LoopbackServer::LoopbackServer(Mode mode)
    : acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)),
      mode_(mode),
      reply_("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok") {
    // The acceptor was bound to port 0, so the number chosen by the system has to be read back.
    port_ = acceptor_.local_endpoint().port();
    // Has to come before the thread starts, because run() returns at once when no operation is
    // pending.
    Accept();
    thread_ = std::thread([this] { io_.run(); });
}

LoopbackServer::~LoopbackServer() {
    // Makes run() return without waiting for open connections. The join then ensures that no
    // handler touches the members while they are destroyed.
    io_.stop();
    thread_.join();
}

void LoopbackServer::SetReply(std::string reply, bool close_after) {
    // Replies already begun keep their text, since Reply takes its own copy under the same lock.
    std::lock_guard<std::mutex> lock(mutex_);
    reply_ = std::move(reply);
    close_after_ = close_after;
}

void LoopbackServer::Accept() {
    auto conn = std::make_shared<Connection>(io_);
    acceptor_.async_accept(conn->socket, [this, conn](boost::system::error_code ec) {
        if (ec) return;
        Read(conn);
        // Asks for the next connection; without it the server would serve a single client. After
        // an error the chain ends.
        Accept();
    });
}

void LoopbackServer::Read(std::shared_ptr<Connection> conn) {
    asio::async_read_until(conn->socket, conn->in, "\r\n\r\n",
                           [this, conn](boost::system::error_code ec, std::size_t) {
                               if (ec) return;
                               std::istream head(&conn->in);
                               std::string line;
                               std::getline(head, line);
                               // getline removes only the newline, so the carriage return of the
                               // line end is cut off here.
                               if (!line.empty() && line.back() == '\r') line.pop_back();
                               std::string host;
                               for (std::string header;
                                    std::getline(head, header) && header != "\r";) {
                                   if (header.compare(0, 6, "Host: ") == 0) host = header.substr(6);
                                   if (!host.empty() && host.back() == '\r') host.pop_back();
                               }
                               Mode mode;
                               {
                                   std::lock_guard<std::mutex> lock(mutex_);
                                   request_lines_.push_back(line);
                                   host_headers_.push_back(host);
                                   mode = mode_;
                                   // Recorded in the same locked step as the request, so a test
                                   // that has seen the request also finds it held.
                                   if (mode == Mode::kHold) held_.push_back(conn);
                               }
                               changed_.notify_all();
                               // Outside the locked block, because Reply locks mutex_ itself and a
                               // std::mutex must not be locked twice by one thread.
                               if (mode == Mode::kAnswer) Reply(conn);
                               WatchForClose(conn);
                           });
}

void LoopbackServer::Reply(std::shared_ptr<Connection> conn) {
    std::string reply;
    bool close_after = true;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        reply = reply_;
        close_after = close_after_;
    }
    // The write goes on after this function returns and does not copy the text, so the handler
    // keeps it alive until the end.
    auto text = std::make_shared<std::string>(std::move(reply));
    asio::async_write(conn->socket, asio::buffer(*text),
                      [conn, text, close_after](boost::system::error_code, std::size_t) {
                          boost::system::error_code ignored;
                          // Closes the sending side only: the client sees the end of the reply,
                          // while the pending read can still notice when the client closes.
                          if (close_after)
                              conn->socket.shutdown(tcp::socket::shutdown_send, ignored);
                      });
}

void LoopbackServer::WatchForClose(std::shared_ptr<Connection> conn) {
    conn->socket.async_read_some(asio::buffer(conn->scratch),
                                 [this, conn](boost::system::error_code ec, std::size_t) {
                                     if (!ec) {
                                         // Whatever else the client sends is thrown away; the read
                                         // is there to find the end of the connection.
                                         WatchForClose(conn);
                                         return;
                                     }
                                     // A read cancelled on this side says nothing about the
                                     // client. Other errors, end of stream as well as a reset,
                                     // count as closed by it.
                                     if (ec == asio::error::operation_aborted) return;
                                     {
                                         std::lock_guard<std::mutex> lock(mutex_);
                                         ++closed_by_client_;
                                     }
                                     changed_.notify_all();
                                 });
}

void LoopbackServer::ReleaseHeld() {
    // Runs on the server's thread, so the sockets are used from there alone and no request can be
    // recorded halfway through the switch.
    asio::post(io_, [this] {
        std::vector<std::shared_ptr<Connection>> held;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            mode_ = Mode::kAnswer;
            // Taken out under the lock and answered after it, since Reply needs the lock itself.
            // Later requests are answered directly.
            held.swap(held_);
        }
        for (auto& conn : held) Reply(conn);
    });
}

std::vector<std::string> LoopbackServer::RequestLines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return request_lines_;
}

std::vector<std::string> LoopbackServer::HostHeaders() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return host_headers_;
}

std::size_t LoopbackServer::ClosedByClient() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return closed_by_client_;
}

bool LoopbackServer::WaitUntil(std::chrono::seconds limit,
                               const std::function<bool()>& done) const {
    std::unique_lock<std::mutex> lock(mutex_);
    // The condition is called with mutex_ held, so it reads the members directly; a locking getter
    // such as RequestLines would deadlock in it. The result is false if it still does not hold at
    // the limit.
    return changed_.wait_for(lock, limit, done);
}

bool LoopbackServer::WaitForRequests(std::size_t count, std::chrono::seconds limit) const {
    return WaitUntil(limit, [&] { return request_lines_.size() >= count; });
}

bool LoopbackServer::WaitForHeld(std::size_t count, std::chrono::seconds limit) const {
    return WaitUntil(limit, [&] { return held_.size() >= count; });
}

bool LoopbackServer::WaitForClosedByClient(std::size_t count, std::chrono::seconds limit) const {
    return WaitUntil(limit, [&] { return closed_by_client_ >= count; });
}

std::string LockedCapture::Text() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
}

// Counts without overlap: "aa" occurs twice in "aaaa". It takes no lock, so callers that pass
// text_ hold the mutex.
std::size_t LockedCapture::CountIn(const std::string& text, const std::string& needle) {
    // An empty needle would be found at the same position again and again, and the loop would not
    // end.
    if (needle.empty()) return 0;
    std::size_t n = 0;
    for (std::size_t pos = text.find(needle); pos != std::string::npos;
         pos = text.find(needle, pos + needle.size())) {
        ++n;
    }
    return n;
}

std::size_t LockedCapture::Count(const std::string& needle) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return CountIn(text_, needle);
}

bool LockedCapture::WaitForCount(const std::string& needle, std::size_t count,
                                 std::chrono::seconds limit) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return CountIn(text_, needle) >= count; });
}

void LockedCapture::Append(const char* s, std::size_t n) {
    // Notified under the lock: a waiter that wakes may end the test and
    // destroy this object at once.
    std::lock_guard<std::mutex> lock(mutex_);
    text_.append(s, n);
    changed_.notify_all();
}

CoutTap& CoutTap::Instance() {
    // Built at first use and kept until the program ends, so the buffer is exchanged once and not
    // for each capture.
    static CoutTap tap;
    return tap;
}

CoutTap::CoutTap() : original_(std::cout.rdbuf(this)) {}

CoutTap::~CoutTap() {
    std::cout.rdbuf(original_);
}

void CoutTap::Attach(LockedCapture* sink) {
    std::lock_guard<std::mutex> lock(mutex_);
    // There is one sink at a time: a second Attach replaces the first, and Detach leaves none,
    // whichever was attached.
    sink_ = sink;
}

void CoutTap::Detach() {
    std::lock_guard<std::mutex> lock(mutex_);
    sink_ = nullptr;
}

// No put area is set up, so single characters arrive here and are passed on as a write of length
// 1. An end-of-file argument carries no character and just reports success.
CoutTap::int_type CoutTap::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
}

std::streamsize CoutTap::xsputn(const char* s, std::streamsize n) {
    // Held until the text is stored, so Detach waits for a write in progress and the sink may be
    // destroyed after it.
    std::lock_guard<std::mutex> lock(mutex_);
    if (sink_ != nullptr) {
        sink_->Append(s, static_cast<std::size_t>(n));
        return n;
    }
    return original_->sputn(s, n);
}

int CoutTap::sync() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Captured text is stored at once, so there is nothing to flush.
    return sink_ != nullptr ? 0 : original_->pubsync();
}

CoutCapture::CoutCapture() {
    CoutTap::Instance().Attach(&buffer_);
}

CoutCapture::~CoutCapture() {
    // Runs before buffer_ is destroyed, so other threads that still print go back to the original
    // output.
    CoutTap::Instance().Detach();
}
