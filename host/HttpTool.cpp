#include "HttpTool.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
// GCC 12 with the sanitizers sees boost::optional inside Beast's parser as
// possibly uninitialized: a false alarm in the library's own code.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

int web_port = 80;

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// Report replies are tiny; a larger one is not worth holding.
constexpr std::uint64_t kMaxReplyBody = 64 * 1024;
// Bytes waiting for the parser to see a whole header or chunk line.
constexpr std::size_t kMaxPending = 16 * 1024;

// The web service is local: it connects at once and answers in far less.
// 32-bit counts: 32-bit MIPS has no lock-free 64-bit atomics.
std::atomic<std::int32_t> g_connect_timeout_ms{2000};
std::atomic<std::int32_t> g_read_timeout_ms{5000};

std::int32_t ClampMs(std::chrono::milliseconds d) {
    if (d.count() < 0) return 0;
    if (d.count() > INT32_MAX) return INT32_MAX;
    return static_cast<std::int32_t>(d.count());
}

struct Target {
    asio::ip::address address;
    unsigned short port = 80;
    std::string host;  // for the Host header, as written in the URL
    std::string path;
};

bool StartsWithNoCase(const std::string& text, const char* prefix) {
    std::size_t i = 0;
    for (; prefix[i] != '\0'; ++i) {
        if (i >= text.size()) return false;
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

bool ParsePort(const std::string& text, unsigned short& port) {
    if (text.empty() || text.size() > 5) return false;
    unsigned long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    if (value == 0 || value > 65535) return false;
    port = static_cast<unsigned short>(value);
    return true;
}

// Only literal addresses and "localhost": a name lookup could block without a
// bound, and the client is meant for the local web service.
bool ParseUrl(const std::string& url, Target& out) {
    static const char kScheme[] = "http://";
    if (!StartsWithNoCase(url, kScheme)) return false;
    const std::size_t host_begin = sizeof kScheme - 1;
    const std::size_t path_begin = url.find('/', host_begin);
    const std::string authority = url.substr(host_begin, path_begin - host_begin);
    out.path = path_begin == std::string::npos ? "/" : url.substr(path_begin);

    // The path goes into the request line as it stands: a blank, a control
    // byte or a line end would let it rewrite the request.
    for (unsigned char c : out.path) {
        if (c <= 0x20 || c >= 0x7F || c == '#') return false;
    }

    std::string name;
    std::string port_text;
    if (!authority.empty() && authority[0] == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string::npos) return false;
        name = authority.substr(1, close - 1);
        const std::string rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest[0] != ':') return false;
            port_text = rest.substr(1);
            if (!ParsePort(port_text, out.port)) return false;
        }
    } else {
        const std::size_t colon = authority.rfind(':');
        name = authority.substr(0, colon);
        if (colon != std::string::npos) {
            port_text = authority.substr(colon + 1);
            if (!ParsePort(port_text, out.port)) return false;
        }
    }
    if (name.empty()) return false;

    boost::system::error_code ec;
    if (name == "localhost") {
        out.address = asio::ip::address_v4::loopback();
    } else {
        out.address = asio::ip::make_address(name, ec);
        if (ec) return false;
    }
    out.host = authority;
    return true;
}

// The one descriptor an exchange holds, closed on every way out.
class Socket {
  public:
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() {
        if (fd_ < 0) return;
        shutdown(fd_, SHUT_RDWR);
        close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }

  private:
    int fd_;
};

// Waits until fd is ready for `events` or the deadline has passed; false on
// the deadline or a poll failure.
bool WaitUntil(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd wait{fd, events, 0};
        const int n = poll(&wait, 1, left > INT_MAX ? INT_MAX : static_cast<int>(left));
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return false;
    }
}

// The socket is non-blocking throughout, so every step is bounded by poll.
bool Connect(int fd, const tcp::endpoint& endpoint, Clock::time_point deadline) {
    if (connect(fd, endpoint.data(), static_cast<socklen_t>(endpoint.size())) == 0) return true;
    if (errno != EINPROGRESS && errno != EINTR) return false;
    if (!WaitUntil(fd, POLLOUT, deadline)) return false;
    int error = 0;
    socklen_t size = sizeof error;
    return getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
}

bool SendAll(int fd, const std::string& text, Clock::time_point deadline) {
    std::size_t sent = 0;
    while (sent < text.size()) {
        // No SIGPIPE: a peer that went away must not end the process.
        const ssize_t n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!WaitUntil(fd, POLLOUT, deadline)) return false;
        } else {
            return false;
        }
    }
    return true;
}

// Reads until the parser has a whole reply. Not eager: Beast then stops
// after the header, so a Content-Length beyond the body limit is reported
// even when the body came in the same read.
bool ReadReply(int fd, http::response_parser<http::string_body>& parser,
               Clock::time_point deadline) {
    beast::flat_buffer buffer;
    parser.eager(false);
    while (!parser.is_done()) {
        if (buffer.size() > 0) {
            beast::error_code ec;
            const std::size_t used = parser.put(buffer.data(), ec);
            buffer.consume(used);
            if (ec && ec != http::error::need_more) return false;
            if (!ec && used > 0) continue;
            if (buffer.size() > kMaxPending) return false;
        }
        if (!WaitUntil(fd, POLLIN, deadline)) return false;
        const auto space = buffer.prepare(4096);
        const ssize_t n = recv(fd, space.data(), space.size(), 0);
        if (n > 0) {
            buffer.commit(static_cast<std::size_t>(n));
        } else if (n == 0) {
            // The end of the stream ends a reply without a length, or cuts one short.
            beast::error_code ec;
            parser.put_eof(ec);
            return !ec;
        } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
            return false;
        }
    }
    return true;
}

}  // namespace

HttpTool::HttpTool()
    : connect_timeout_(DefaultConnectTimeout()), read_timeout_(DefaultReadTimeout()) {}

HttpTool::~HttpTool() = default;

void HttpTool::SetTimeouts(std::chrono::milliseconds connect, std::chrono::milliseconds read) {
    connect_timeout_ = connect;
    read_timeout_ = read;
}

void HttpTool::SetDefaultTimeouts(std::chrono::milliseconds connect,
                                  std::chrono::milliseconds read) {
    g_connect_timeout_ms.store(ClampMs(connect));
    g_read_timeout_ms.store(ClampMs(read));
}

std::chrono::milliseconds HttpTool::DefaultConnectTimeout() {
    return std::chrono::milliseconds(g_connect_timeout_ms.load());
}

std::chrono::milliseconds HttpTool::DefaultReadTimeout() {
    return std::chrono::milliseconds(g_read_timeout_ms.load());
}

int HttpTool::Get(const std::string& url, std::string) {
    Target target;
    if (!ParseUrl(url, target)) return -1;

    const tcp::endpoint endpoint(target.address, target.port);
    Socket socket(
        ::socket(endpoint.protocol().family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (socket.fd() < 0) return -1;
    // Clamped so that a huge time-out cannot overflow the clock.
    const auto connect_by = Clock::now() + std::chrono::milliseconds(ClampMs(connect_timeout_));
    if (!Connect(socket.fd(), endpoint, connect_by)) return -1;

    // One bound for writing the request and reading the whole reply: a server
    // that drips its reply cannot stretch it.
    const auto deadline = Clock::now() + std::chrono::milliseconds(ClampMs(read_timeout_));
    const std::string request = "GET " + target.path + " HTTP/1.1\r\nHost: " + target.host +
                                "\r\nUser-Agent: TQRDevice-HttpTool\r\nAccept: */*\r\n"
                                "Connection: close\r\n\r\n";
    if (!SendAll(socket.fd(), request, deadline)) return -1;

    http::response_parser<http::string_body> parser;
    parser.body_limit(kMaxReplyBody);
    if (!ReadReply(socket.fd(), parser, deadline)) return -1;
    const unsigned status = parser.get().result_int();
    return status >= 200 && status < 300 ? 0 : -1;
}
