/*
 * Exercises HttpTool::Get against servers on the loopback address and checks that it returns 0 for
 * a complete 2xx reply within the body limit and -1 otherwise. LoopbackServer plays back fixed
 * replies or stays silent, DripServer sends a body byte by byte, and SilentChildServer accepts
 * connections in a process of its own so that descriptors can be counted. Calls that might hang go
 * through BoundedGet, which destroys the server or closes the listener to free them. Time-out
 * tests set the other limit well away from the one under test, so that the result shows which one
 * ended the call.
 */
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include <HttpTool.h>

#include "LoopbackServer.h"

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;
using tcp = boost::asio::ip::tcp;

namespace {

std::string Url(const LoopbackServer& server, const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(server.Port()) + path;
}

// Runs Get on a thread of its own so that a missing time-out fails the test
// instead of hanging it; `unblock` then frees the call.
template <typename Unblock>
int BoundedGet(HttpTool& http, const std::string& url, Unblock unblock) {
    // Capturing by reference works because the function does not return before the call has ended:
    // get() below waits for it, even after a failure.
    auto result = std::async(std::launch::async, [&] { return http.Get(url, std::string()); });
    if (result.wait_for(seconds(30)) != std::future_status::ready) {
        ADD_FAILURE() << "Get did not return within its time-outs";
        // Without this the get() below would block for as long as Get does, and the failure just
        // added would not end the test.
        unblock();
    }
    return result.get();
}

TEST(HttpTool, GetSendsAnHttp11RequestAndSucceedsOn2xx) {
    LoopbackServer server;
    HttpTool http;
    EXPECT_EQ(http.Get(Url(server, "/welcome/x?y=1"), std::string()), 0);
    // Asserted rather than expected, since the index 0 below needs at least one recorded request.
    ASSERT_TRUE(server.WaitForRequests(1, seconds(30)));
    EXPECT_EQ(server.RequestLines()[0], "GET /welcome/x?y=1 HTTP/1.1");
    // The port belongs in the Host header because it is not the default one for http.
    EXPECT_EQ(server.HostHeaders()[0], "127.0.0.1:" + std::to_string(server.Port()));
}

TEST(HttpTool, LocalhostIsTheLoopbackAddress) {
    LoopbackServer server;
    HttpTool http;
    EXPECT_EQ(http.Get("http://localhost:" + std::to_string(server.Port()), std::string()), 0);
    ASSERT_TRUE(server.WaitForRequests(1, seconds(30)));
    // The URL ends after the port, so the client has to supply the "/" of the request itself.
    EXPECT_EQ(server.RequestLines()[0], "GET / HTTP/1.1");
}

struct ReplyCase {
    const char* name;
    const char* reply;
    // With false the server leaves the connection open, and the client has to find the end of the
    // reply from its header. The until_close case has neither a length nor chunks, so its body
    // ends only with the connection and it needs true.
    bool close_after;
    // A 2xx status is not enough: cut_short announces 10 bytes, sends 2 and closes, which has to
    // give -1.
    int expected;
};

class HttpToolReply : public testing::TestWithParam<ReplyCase> {};

TEST_P(HttpToolReply, ResultFollowsTheReply) {
    // Held by pointer so that the unblock function can destroy the server, and with it the
    // connection Get is waiting on, in the middle of the call.
    auto server = std::make_unique<LoopbackServer>();
    server->SetReply(GetParam().reply, GetParam().close_after);
    HttpTool http;
    EXPECT_EQ(BoundedGet(http, Url(*server, "/r"), [&] { server.reset(); }), GetParam().expected);
}

// clang-format off
const ReplyCase kReplyCases[] = {
    {"ok_closed",    "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",                            true,  0},
    // A complete reply ends the exchange even if the server keeps the
    // connection open.
    {"ok_kept_open", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",                            false, 0},
    {"no_content",   "HTTP/1.1 204 No Content\r\n\r\n",                                           false, 0},
    {"chunked",      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n", false, 0},
    {"until_close",  "HTTP/1.1 200 OK\r\n\r\nbody to the end",                                    true,  0},
    {"not_found",    "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n",                       true,  -1},
    {"server_error", "HTTP/1.1 500 Oops\r\nContent-Length: 0\r\n\r\n",                            true,  -1},
    {"garbage",      "hello there\r\n\r\n",                                                       true,  -1},
    {"cut_short",    "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nok",                           true,  -1},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Table, HttpToolReply, testing::ValuesIn(kReplyCases),
                         [](const testing::TestParamInfo<ReplyCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(HttpTool, SilentServerEndsAtTheReadTimeOut) {
    auto server = std::make_unique<LoopbackServer>(LoopbackServer::Mode::kSilent);
    HttpTool http;
    // The connection is accepted, so the 5 s play no part and the 200 ms for reading end the call.
    http.SetTimeouts(seconds(5), milliseconds(200));
    EXPECT_EQ(BoundedGet(http, Url(*server, "/s"), [&] { server.reset(); }), -1);
    // Empty if BoundedGet had to free the call; the failure is then already recorded and there is
    // no server left to ask.
    if (server) {
        EXPECT_EQ(server->RequestLines().size(), 1u);
        // After the time-out the client has to close its socket too; the server sees that as the
        // end of the connection.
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
    // With a backlog of 0 Linux still queues one finished connection. The filler takes that place
    // and is never accepted, so the queue stays full.
    acceptor.listen(0);
    boost::asio::ip::tcp::socket filler(io);
    filler.connect(acceptor.local_endpoint());

    HttpTool http;
    // The read limit of 120 s is longer than the 30 s BoundedGet waits, so only the connect limit
    // can end the call in time.
    http.SetTimeouts(milliseconds(200), seconds(120));
    const std::string url = "http://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port());
    EXPECT_EQ(BoundedGet(http, url, [&] { acceptor.close(); }), -1);
}

TEST(HttpTool, RefusedConnectionFails) {
    int port = 0;
    {
        // Lives just long enough to learn a port that was free a moment ago; once it is destroyed
        // nothing listens there and the connect is refused.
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
    // Put back before Get runs: later tests find the earlier defaults, and this object is expected
    // to keep the ones in force when it was built.
    HttpTool::SetDefaultTimeouts(connect, read);
    EXPECT_EQ(BoundedGet(http, Url(*server, "/d"), [&] { server.reset(); }), -1);
}

// The parameter is a std::string because one URL contains a zero byte, at which a plain C string
// would end. Its length is given as sizeof minus 1 to leave out the closing zero.
class HttpToolBadUrl : public testing::TestWithParam<std::string> {};

// None of these may reach the server: not even a malformed request.
TEST_P(HttpToolBadUrl, IsRefusedWithoutARequest) {
    LoopbackServer server;
    std::string url = GetParam();
    const std::string port = std::to_string(server.Port());
    // Fills in the port, which is known only at run time. With port 40123, "PORTx" becomes
    // "40123x". The loop ends because the digits put in cannot contain PORT again; URLs without it
    // stay as they are.
    for (std::size_t at; (at = url.find("PORT")) != std::string::npos;) url.replace(at, 4, port);
    HttpTool http;
    EXPECT_EQ(http.Get(url, std::string()), -1);
    // A good request afterwards is the first one the server sees.
    EXPECT_EQ(http.Get(Url(server, "/after"), std::string()), 0);
    ASSERT_TRUE(server.WaitForRequests(1, seconds(30)));
    EXPECT_EQ(server.RequestLines()[0], "GET /after HTTP/1.1");
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, HttpToolBadUrl, testing::Values(
    "",
    "ftp://127.0.0.1:PORT/",
    "127.0.0.1:PORT/x",
    "http://:PORT/x",
    "http://example.invalid:PORT/x",
    "http://127.0.0.1:0/x",
    "http://127.0.0.1:99999/x",
    "http://127.0.0.1:PORTx/x",
    "http://127.0.0.1:PORT/a b",
    "http://127.0.0.1:PORT/a\r\nHost: evil",
    std::string("http://127.0.0.1:PORT/a\0b", sizeof "http://127.0.0.1:PORT/a\0b" - 1),
    "http://127.0.0.1:PORT/\x7F",
    "http://[::1:PORT/x"));
// clang-format on

// Descriptors this process holds now.
std::size_t OpenDescriptors() {
    // The directory stream itself uses a descriptor that shows up in the listing. It is included
    // in each count, so it cancels out when two counts are compared.
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return 0;
    std::size_t n = 0;
    while (const dirent* entry = readdir(dir)) {
        // Leaves out "." and "..", which are no descriptors.
        if (entry->d_name[0] != '.') ++n;
    }
    closedir(dir);
    return n;
}

// A web service that accepts and never answers, in a child process so that
// its accepted sockets are not counted with the client's. It reports every
// accepted connection with one byte on a pipe.
class SilentChildServer {
  public:
    SilentChildServer() {
        // The port in the address stays 0, so the system picks a free one at bind; getsockname
        // then reads it back.
        const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        int fds[2] = {-1, -1};
        // A deep backlog: the test is about the client, not the SYN queue.
        if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            listen(listener, 1024) != 0 ||
            getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
            pipe2(fds, O_CLOEXEC) != 0) {
            // port_ stays 0 on this path, which is how the test notices that there is no server.
            ADD_FAILURE() << "no listener";
            if (listener >= 0) close(listener);
            return;
        }
        port_ = ntohs(address.sin_port);
        pid_ = fork();
        if (pid_ == 0) {
            // Only plain system calls here: the parent has other threads.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            // The read end is then left to the parent alone, so once that is closed a further
            // write fails and the child does not go on serving nobody.
            close(fds[0]);
            for (;;) {
                // The descriptor is neither stored nor closed: closing it would end the client's
                // read at once, and the uploads would no longer be in flight.
                const int conn = accept(listener, nullptr, nullptr);
                // _exit skips exit handlers and the flushing of stream buffers, both of which the
                // child inherited as copies from the test process.
                if (conn >= 0 && write(fds[1], "a", 1) != 1) _exit(1);
            }
        }
        // Now only the child holds the listener, so killing it also stops the listening, and the
        // descriptor is not counted with the client's.
        close(listener);
        // With the parent's write end closed, the end of the child shows as end of file on the
        // pipe instead of an endless wait.
        close(fds[1]);
        accepted_ = fds[0];
        if (pid_ < 0) ADD_FAILURE() << "no fork";
    }

    ~SilentChildServer() {
        // The check is needed: kill with -1, the value for no child, would signal every process
        // this user may signal.
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            // Collects the killed child, which would otherwise stay behind as a zombie until the
            // test program ends.
            waitpid(pid_, nullptr, 0);
        }
        if (accepted_ >= 0) close(accepted_);
    }

    SilentChildServer(const SilentChildServer&) = delete;
    SilentChildServer& operator=(const SilentChildServer&) = delete;

    int Port() const { return port_; }

    // True once `count` connections in all were accepted within `limit`.
    bool WaitForAccepted(std::size_t count, seconds limit) {
        // One deadline for the whole wait, so that reports trickling in do not prolong it.
        const auto end = steady_clock::now() + limit;
        char bytes[256];
        while (seen_ < count) {
            const auto left = std::chrono::duration_cast<milliseconds>(end - steady_clock::now());
            // Also keeps a negative number from poll, which would take it as a wait without limit.
            if (left.count() <= 0) return false;
            pollfd wait{accepted_, POLLIN, 0};
            // Covers a time-out as well as an interrupting signal; the loop then looks at the
            // deadline again.
            if (poll(&wait, 1, static_cast<int>(left.count())) <= 0) continue;
            const ssize_t n = read(accepted_, bytes, sizeof bytes);
            if (n <= 0) return false;
            // One read may collect up to 256 reports, one byte each. The total is kept across
            // calls, so a later call counts earlier connections too.
            seen_ += static_cast<std::size_t>(n);
        }
        return true;
    }

  protected:
    int port_ = 0;
    pid_t pid_ = -1;
    int accepted_ = -1;
    std::size_t seen_ = 0;
};

// Enough uploads in flight that four descriptors each would fill the usual
// limit of 1024; fewer on 32-bit, where hundreds of thread stacks do not fit.
std::size_t UploadsInFlight() {
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    const std::size_t by_files =
        files.rlim_cur > 128 ? static_cast<std::size_t>(files.rlim_cur) - 128 : 0;
    return std::min<std::size_t>(sizeof(void*) >= 8 ? 300 : 120, by_files);
}

TEST(HttpTool, AnUploadInFlightHoldsOneDescriptor) {
    SilentChildServer server;
    ASSERT_NE(server.Port(), 0);
    const std::size_t kUploads = UploadsInFlight();
    // A limit on open files below 228 fails here, since too few uploads would prove little.
    ASSERT_GE(kUploads, 100u);
    const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/silent";
    // Taken after the server is up, so that its pipe is part of both this count and the later
    // ones.
    const std::size_t before = OpenDescriptors();

    // Starts at 0, the value for success, so an upload that stored no result fails the final check
    // for -1. Each thread writes its own element, so no lock is needed.
    std::vector<int> results(kUploads, 0);
    std::vector<std::thread> uploads;
    for (std::size_t i = 0; i < kUploads; ++i) {
        // The index is copied because the loop changes it while the threads run.
        uploads.emplace_back([&results, &url, i] {
            HttpTool http;
            http.SetTimeouts(seconds(3), seconds(3));
            results[i] = http.Get(url, std::string());
        });
    }
    const bool all_in_flight = server.WaitForAccepted(kUploads, seconds(30));
    const std::size_t during = OpenDescriptors();
    // Joined before any further check; destroying a thread that is still joinable would terminate
    // the program.
    for (auto& upload : uploads) upload.join();
    const std::size_t after = OpenDescriptors();

    EXPECT_TRUE(all_in_flight);
    // With 300 uploads the bound is 308 above the start, while a second descriptor for each would
    // add 600.
    EXPECT_LE(during, before + kUploads + 8) << "uploads in flight: " << kUploads;
    // They were really open at the count, or the bound above says nothing.
    EXPECT_GE(during, before + kUploads / 2);
    EXPECT_EQ(after, before);
    for (std::size_t i = 0; i < kUploads; ++i) EXPECT_EQ(results[i], -1) << "upload " << i;
}

// The reply announces more body than the client keeps and then sends nothing:
// the refusal comes from the header alone, long before the read time-out.
TEST(HttpTool, OversizedReplyIsRefusedWithoutWaitingForTheBody) {
    auto server = std::make_unique<LoopbackServer>();
    server->SetReply("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n", false);
    HttpTool http;
    // The test allows 10 s, half of the read time-out, so a client that waits for the announced
    // 100000 bytes fails the time check although it also returns -1.
    http.SetTimeouts(seconds(5), seconds(20));
    const auto start = steady_clock::now();
    EXPECT_EQ(BoundedGet(http, Url(*server, "/big"), [&] { server.reset(); }), -1);
    EXPECT_LT(steady_clock::now() - start, seconds(10));
}

// Sends a reply header and then one body byte at a time, far slower than
// the client's read time-out allows for the whole body.
class DripServer {
  public:
    DripServer() : acceptor_(io_, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0)) {
        // Started last, when the acceptor is already listening: Port() is valid at once, and a
        // client that connects before Serve accepts is queued.
        thread_ = std::thread([this] { Serve(); });
    }
    ~DripServer() {
        {
            // Set under the mutex, so that Serve cannot check the flag, miss the change and then
            // sleep through the notification.
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        stopped_.notify_all();
        boost::system::error_code ignored;
        acceptor_.close(ignored);
        // Serve uses the mutex, the condition and io_, so it has to be finished before the members
        // are destroyed.
        thread_.join();
    }
    DripServer(const DripServer&) = delete;
    DripServer& operator=(const DripServer&) = delete;

    int Port() const { return acceptor_.local_endpoint().port(); }

  protected:
    void Serve() {
        boost::system::error_code ec;
        tcp::socket socket(io_);
        acceptor_.accept(socket, ec);
        if (ec) return;
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n";
        boost::asio::write(socket, boost::asio::buffer(head), ec);
        std::unique_lock<std::mutex> lock(mutex_);
        // The wait gives up the lock for up to 50 ms. It returns false on a time-out, which sends
        // the next byte, and true once stop_ is set. A failed write, such as after the client has
        // left, ends the loop too.
        while (!ec && !stopped_.wait_for(lock, milliseconds(50), [this] { return stop_; })) {
            boost::asio::write(socket, boost::asio::buffer("x", 1), ec);
        }
    }

    boost::asio::io_context io_;
    tcp::acceptor acceptor_;
    std::mutex mutex_;
    std::condition_variable stopped_;
    bool stop_ = false;
    std::thread thread_;
};

// Every read brings a byte, yet the read time-out bounds the whole reply.
TEST(HttpTool, DrippingReplyEndsAtTheReadTimeOut) {
    auto server = std::make_unique<DripServer>();
    HttpTool http;
    // About six bytes arrive within 300 ms. A limit that started afresh with each of them would
    // not run out.
    http.SetTimeouts(seconds(5), milliseconds(300));
    const auto start = steady_clock::now();
    const std::string url = "http://127.0.0.1:" + std::to_string(server->Port()) + "/drip";
    EXPECT_EQ(BoundedGet(http, url, [&] { server.reset(); }), -1);
    // The body alone would take 50 s.
    EXPECT_LT(steady_clock::now() - start, seconds(10));
}

struct BodySizeCase {
    const char* name;
    // Bytes of the body itself. 65536 is 64 * 1024 and still accepted, 65537 is refused; in
    // chunked replies the lines around the data do not count.
    std::size_t size;
    bool chunked;
    int expected;
};

class HttpToolBodySize : public testing::TestWithParam<BodySizeCase> {};

// Complete replies on both sides of the 64 KiB limit of the body.
TEST_P(HttpToolBodySize, BodyBeyondTheLimitIsRefused) {
    const BodySizeCase& c = GetParam();
    const std::string body(c.size, 'x');
    std::string reply = "HTTP/1.1 200 OK\r\n";
    if (c.chunked) {
        char size[32];
        // Chunk sizes are written in hexadecimal: 100 becomes 64 and 65536 becomes 10000.
        snprintf(size, sizeof size, "%zx", c.size);
        // One chunk holds the whole body and the chunk of size 0 ends it. No total is announced in
        // the header.
        reply += "Transfer-Encoding: chunked\r\n\r\n" + std::string(size) + "\r\n" + body +
                 "\r\n0\r\n\r\n";
    } else {
        reply += "Content-Length: " + std::to_string(c.size) + "\r\n\r\n" + body;
    }
    auto server = std::make_unique<LoopbackServer>();
    // The connection stays open, so an accepted body has to be recognised as complete by its
    // length or its last chunk.
    server->SetReply(reply, false);
    HttpTool http;
    EXPECT_EQ(BoundedGet(http, Url(*server, "/b"), [&] { server.reset(); }), c.expected);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Table, HttpToolBodySize,
    testing::Values(
        BodySizeCase{"small",           100,       false,  0},
        BodySizeCase{"at_limit",        65536,     false,  0},
        BodySizeCase{"over_limit",      65537,     false, -1},
        BodySizeCase{"far_over",        100000,    false, -1},
        BodySizeCase{"chunked_small",   100,       true,   0},
        BodySizeCase{"chunked_at",      65536,     true,   0},
        BodySizeCase{"chunked_over",    65537,     true,  -1}),
    [](const testing::TestParamInfo<BodySizeCase>& info) { return std::string(info.param.name); });
// clang-format on

}  // namespace
