#include "HttpTool.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

int web_port = 80;

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;

// Report replies are tiny; a larger one is not worth holding.
constexpr std::uint64_t kMaxReplyBody = 64 * 1024;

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

    asio::io_context io;
    beast::tcp_stream stream(io);
    http::request<http::empty_body> request{http::verb::get, target.path, 11};
    request.set(http::field::host, target.host);
    request.set(http::field::user_agent, "TQRDevice-HttpTool");
    request.set(http::field::accept, "*/*");
    request.set(http::field::connection, "close");
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(kMaxReplyBody);
    int result = -1;

    // Asynchronous steps only so that the stream's deadlines apply: a timed-out
    // step closes the socket and ends the run.
    stream.expires_after(connect_timeout_);
    stream.async_connect(tcp::endpoint(target.address, target.port), [&](beast::error_code ec) {
        if (ec) return;
        stream.expires_after(read_timeout_);
        http::async_write(stream, request, [&](beast::error_code ec, std::size_t) {
            if (ec) return;
            http::async_read(stream, buffer, parser, [&](beast::error_code ec, std::size_t) {
                if (ec) return;
                const unsigned status = parser.get().result_int();
                if (status >= 200 && status < 300) result = 0;
            });
        });
    });
    io.run();

    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream.socket().close(ignored);
    return result;
}
