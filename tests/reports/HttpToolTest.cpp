#include <chrono>
#include <future>
#include <memory>
#include <string>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include <HttpTool.h>

#include "LoopbackServer.h"

using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

std::string Url(const LoopbackServer& server, const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(server.Port()) + path;
}

// Runs Get on a thread of its own so that a missing time-out fails the test
// instead of hanging it; `unblock` then frees the call.
template <typename Unblock>
int BoundedGet(HttpTool& http, const std::string& url, Unblock unblock) {
    auto result = std::async(std::launch::async, [&] { return http.Get(url, std::string()); });
    if (result.wait_for(seconds(30)) != std::future_status::ready) {
        ADD_FAILURE() << "Get did not return within its time-outs";
        unblock();
    }
    return result.get();
}

TEST(HttpTool, GetSendsAnHttp11RequestAndSucceedsOn2xx) {
    LoopbackServer server;
    HttpTool http;
    EXPECT_EQ(http.Get(Url(server, "/welcome/x?y=1"), std::string()), 0);
    ASSERT_TRUE(server.WaitForRequests(1, seconds(30)));
    EXPECT_EQ(server.RequestLines()[0], "GET /welcome/x?y=1 HTTP/1.1");
    EXPECT_EQ(server.HostHeaders()[0], "127.0.0.1:" + std::to_string(server.Port()));
}

TEST(HttpTool, LocalhostIsTheLoopbackAddress) {
    LoopbackServer server;
    HttpTool http;
    EXPECT_EQ(http.Get("http://localhost:" + std::to_string(server.Port()), std::string()), 0);
    ASSERT_TRUE(server.WaitForRequests(1, seconds(30)));
    EXPECT_EQ(server.RequestLines()[0], "GET / HTTP/1.1");
}

struct ReplyCase {
    const char* name;
    const char* reply;
    bool close_after;
    int expected;
};

class HttpToolReply : public testing::TestWithParam<ReplyCase> {};

TEST_P(HttpToolReply, ResultFollowsTheReply) {
    auto server = std::make_unique<LoopbackServer>();
    server->SetReply(GetParam().reply, GetParam().close_after);
    HttpTool http;
    EXPECT_EQ(BoundedGet(http, Url(*server, "/r"), [&] { server.reset(); }), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, HttpToolReply,
    testing::Values(
        ReplyCase{"ok_closed", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", true, 0},
        // A complete reply ends the exchange even if the server keeps the
        // connection open.
        ReplyCase{"ok_kept_open", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", false, 0},
        ReplyCase{"no_content", "HTTP/1.1 204 No Content\r\n\r\n", false, 0},
        ReplyCase{"chunked",
                  "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n",
                  false, 0},
        ReplyCase{"until_close", "HTTP/1.1 200 OK\r\n\r\nbody to the end", true, 0},
        ReplyCase{"not_found", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", true, -1},
        ReplyCase{"server_error", "HTTP/1.1 500 Oops\r\nContent-Length: 0\r\n\r\n", true, -1},
        ReplyCase{"garbage", "hello there\r\n\r\n", true, -1},
        ReplyCase{"cut_short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nok", true, -1}),
    [](const testing::TestParamInfo<ReplyCase>& info) { return std::string(info.param.name); });

TEST(HttpTool, SilentServerEndsAtTheReadTimeOut) {
    auto server = std::make_unique<LoopbackServer>(LoopbackServer::Mode::kSilent);
    HttpTool http;
    http.SetTimeouts(seconds(5), milliseconds(200));
    EXPECT_EQ(BoundedGet(http, Url(*server, "/s"), [&] { server.reset(); }), -1);
    if (server) {
        EXPECT_EQ(server->RequestLines().size(), 1u);
        EXPECT_TRUE(server->WaitForClosedByClient(1, seconds(30)));
    }
}

TEST(HttpTool, UnacceptedConnectionEndsAtTheConnectTimeOut) {
    // A listener with a full accept queue: Linux drops further connection
    // requests, so the next connect stays pending.
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor acceptor(io);
    const boost::asio::ip::tcp::endpoint loopback(boost::asio::ip::address_v4::loopback(), 0);
    acceptor.open(loopback.protocol());
    acceptor.bind(loopback);
    acceptor.listen(0);
    boost::asio::ip::tcp::socket filler(io);
    filler.connect(acceptor.local_endpoint());

    HttpTool http;
    http.SetTimeouts(milliseconds(200), seconds(120));
    const std::string url = "http://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port());
    EXPECT_EQ(BoundedGet(http, url, [&] { acceptor.close(); }), -1);
}

TEST(HttpTool, RefusedConnectionFails) {
    int port = 0;
    {
        LoopbackServer gone;
        port = gone.Port();
    }
    HttpTool http;
    EXPECT_EQ(http.Get("http://127.0.0.1:" + std::to_string(port) + "/", std::string()), -1);
}

TEST(HttpTool, DefaultTimeOutsApplyToNewObjects) {
    const auto connect = HttpTool::DefaultConnectTimeout();
    const auto read = HttpTool::DefaultReadTimeout();
    HttpTool::SetDefaultTimeouts(seconds(5), milliseconds(200));
    auto server = std::make_unique<LoopbackServer>(LoopbackServer::Mode::kSilent);
    HttpTool http;
    HttpTool::SetDefaultTimeouts(connect, read);
    EXPECT_EQ(BoundedGet(http, Url(*server, "/d"), [&] { server.reset(); }), -1);
}

class HttpToolBadUrl : public testing::TestWithParam<std::string> {};

// None of these may reach the server: not even a malformed request.
TEST_P(HttpToolBadUrl, IsRefusedWithoutARequest) {
    LoopbackServer server;
    std::string url = GetParam();
    const std::string port = std::to_string(server.Port());
    for (std::size_t at; (at = url.find("PORT")) != std::string::npos;) url.replace(at, 4, port);
    HttpTool http;
    EXPECT_EQ(http.Get(url, std::string()), -1);
    // A good request afterwards is the first one the server sees.
    EXPECT_EQ(http.Get(Url(server, "/after"), std::string()), 0);
    ASSERT_TRUE(server.WaitForRequests(1, seconds(30)));
    EXPECT_EQ(server.RequestLines()[0], "GET /after HTTP/1.1");
}

INSTANTIATE_TEST_SUITE_P(Table, HttpToolBadUrl,
                         testing::Values("", "ftp://127.0.0.1:PORT/", "127.0.0.1:PORT/x",
                                         "http://:PORT/x", "http://example.invalid:PORT/x",
                                         "http://127.0.0.1:0/x", "http://127.0.0.1:99999/x",
                                         "http://127.0.0.1:PORTx/x", "http://127.0.0.1:PORT/a b",
                                         "http://127.0.0.1:PORT/a\r\nHost: evil",
                                         std::string("http://127.0.0.1:PORT/a\0b",
                                                     sizeof "http://127.0.0.1:PORT/a\0b" - 1),
                                         "http://127.0.0.1:PORT/\x7F", "http://[::1:PORT/x"));

}  // namespace
