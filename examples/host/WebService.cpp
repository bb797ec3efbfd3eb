/*
 * Runs a small HTTP server on the loopback address that collects value reports encoded in GET
 * paths. Start opens the listener and runs io_ on a background thread, where Accept creates one
 * Session per connection. A Session reads the request head, has ParseReportPath interpret the
 * target, records a valid report and closes after one reply. Reports cross to other threads
 * through pending_ and received_, both guarded by mutex_.
 */
#include "WebService.h"

#include <chrono>
#include <cstdint>
#include <istream>

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

namespace example {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// A request head larger than this is not a report.
constexpr std::size_t kMaxRequestHead = 8192;
// A client that does not finish its request in this time is dropped.
constexpr std::chrono::seconds kSessionTimeout(2);

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Replaces each %XX with its byte and leaves everything else alone, '+' included. "a%2Fb" becomes
// "a/b"; a cut-off "a%4" fails because two digits must follow the '%'.
bool PercentDecode(const std::string& in, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '%') {
            out += in[i];
            continue;
        }
        if (i + 2 >= in.size()) return false;
        const int hi = HexValue(in[i + 1]);
        const int lo = HexValue(in[i + 2]);
        if (hi < 0 || lo < 0) return false;
        out += static_cast<char>(hi << 4 | lo);
        i += 2;
    }
    return true;
}

// "/a/b" gives "a" and "b", and a trailing slash adds an empty last part. Splitting happens before
// decoding, so an encoded slash stays inside its part.
std::vector<std::string> Split(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t start = 1;  // after the leading '/'
    while (start <= path.size()) {
        const std::size_t slash = path.find('/', start);
        const std::size_t end = slash == std::string::npos ? path.size() : slash;
        parts.push_back(path.substr(start, end - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return parts;
}

// A data id is 32 bits on every target; unsigned long is not wider there.
bool ParseId(const std::string& text, unsigned long& id) {
    // Ten digits are enough for 4294967295, the largest id, and cannot overflow the 64-bit sum.
    if (text.empty() || text.size() > 10) return false;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (value > 0xFFFFFFFFu) return false;
    id = static_cast<unsigned long>(value);
    return true;
}

}  // namespace

// Takes two shapes: "/welcome/upload_di/data_id/7/signal_id/12" and
// "/welcome/upload_ai/data_id/7/signal_id/12/value/5.3". The parts are gathered in a local report,
// so the caller's one changes only on success.
bool ParseReportPath(const std::string& path, ValueReport& report) {
    if (path.empty() || path[0] != '/') return false;
    const std::vector<std::string> p = Split(path);
    if (p.size() < 6 || p[0] != "welcome" || p[2] != "data_id" || p[4] != "signal_id") {
        return false;
    }
    ValueReport r;
    if (!ParseId(p[3], r.data_id) || !PercentDecode(p[5], r.signal_id)) return false;
    if (p[1] == "upload_di" && p.size() == 6) {
        r.kind = "di";
    } else if (p[1] == "upload_ai" && p.size() == 8 && p[6] == "value" &&
               PercentDecode(p[7], r.value) && !r.value.empty()) {
        r.kind = "ai";
    } else {
        return false;
    }
    report = r;
    return true;
}

// Handles one connection. Nothing else holds on to a session: each pending handler captures a
// shared_ptr to it, and it is destroyed when the last handler is gone. It must therefore be
// created with make_shared before Start.
class WebService::Session : public std::enable_shared_from_this<Session> {
  public:
    Session(WebService& service, tcp::socket socket)
        : service_(service),
          socket_(std::move(socket)),
          timer_(socket_.get_executor()),
          buffer_(kMaxRequestHead) {}

    void Start() {
        auto self = shared_from_this();
        timer_.expires_after(kSessionTimeout);
        // Cancelling the timer also runs this handler, but with an error, so only a real expiry
        // closes the connection. The limit covers sending the reply as well.
        timer_.async_wait([self](const boost::system::error_code& ec) {
            if (!ec) self->Close();
        });
        // The buffer has a fixed maximum, so a head without a blank line within kMaxRequestHead
        // bytes ends in an error, and OnHead closes without replying.
        asio::async_read_until(
            socket_, buffer_, "\r\n\r\n",
            [self](const boost::system::error_code& ec, std::size_t) { self->OnHead(ec); });
    }

  private:
    void OnHead(const boost::system::error_code& ec) {
        if (ec) {
            Close();
            return;
        }
        std::istream in(&buffer_);
        std::string method, target, version;
        in >> method >> target >> version;
        ValueReport report;
        const bool ok = method == "GET" && ParseReportPath(target, report);
        // Recorded before the reply is sent, so a client that has seen the 200 can count on the
        // report being available.
        if (ok) service_.Record(report);
        // Kept in a member because async_write does not copy the text, which must outlive this
        // function.
        reply_ = ok ? "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 3\r\n"
                      "Connection: close\r\n\r\nok\n"
                    : "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        auto self = shared_from_this();
        asio::async_write(socket_, asio::buffer(reply_),
                          [self](const boost::system::error_code&, std::size_t) { self->Close(); });
    }

    // Can run more than once, from the timer and from a finished write, so socket errors are
    // ignored. Cancelling the timer lets its handler release the session early.
    void Close() {
        boost::system::error_code ignored;
        timer_.cancel();
        socket_.shutdown(tcp::socket::shutdown_both, ignored);
        socket_.close(ignored);
    }

    WebService& service_;
    tcp::socket socket_;
    asio::steady_timer timer_;
    asio::streambuf buffer_;
    std::string reply_;
};

WebService::WebService() : acceptor_(io_) {}

WebService::~WebService() {
    Stop();
}

// Port 0 lets the system choose a free port, which is then read back into port_. Accept must queue
// its work before the thread starts, because run() returns as soon as there is nothing to do.
bool WebService::Start(std::string& error) {
    boost::system::error_code ec;
    const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), 0);
    acceptor_.open(endpoint.protocol(), ec);
    if (!ec) acceptor_.bind(endpoint, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        error = "web service: " + ec.message();
        return false;
    }
    port_ = acceptor_.local_endpoint().port();
    Accept();
    thread_ = std::thread([this] { io_.run(); });
    return true;
}

// Does nothing if the thread is not running, so the destructor may call it after an explicit Stop.
// The acceptor is closed only after the join, when no handler can be using it. Calling this from a
// handler would make the thread join itself.
void WebService::Stop() {
    if (!thread_.joinable()) return;
    io_.stop();
    thread_.join();
    boost::system::error_code ignored;
    acceptor_.close(ignored);
}

void WebService::Accept() {
    acceptor_.async_accept([this](const boost::system::error_code& ec, tcp::socket socket) {
        if (ec) return;  // closed
        std::make_shared<Session>(*this, std::move(socket))->Start();
        // Each accept serves one connection, so it has to be queued again for the next.
        Accept();
    });
}

// Runs on the server thread, while the reports are collected from others, hence the lock.
void WebService::Record(const ValueReport& report) {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_.push_back(report);
    ++received_;
}

// Hands over everything gathered since the last call and leaves the list empty. The swap keeps the
// lock short.
std::vector<ValueReport> WebService::TakeReports() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<ValueReport> out;
    out.swap(pending_);
    return out;
}

// Counts every report ever recorded; TakeReports does not reduce it.
std::size_t WebService::Received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

}  // namespace example
