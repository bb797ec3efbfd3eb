/*
 * Checks what an upload sends and prints, and that the reporting call does not wait for it. A test
 * makes a report through the fixture, waits until the loopback server has recorded the request or
 * the captured output shows the closing line, and then compares text. Those waits are needed
 * because the upload runs on its own thread. Tests that need another server mode or other timeouts
 * set them before their first report, and the fixture restores the port and timeouts afterwards.
 */
#include <algorithm>
#include <chrono>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>

#include <gtest/gtest.h>

#include "ReportFixture.h"

using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

using UploadTest = ReportFixture;

TEST_F(UploadTest, DigitalReportAsksForTheDigitalPath) {
    EXPECT_EQ(Di("DI0000000001"), 1);
    // Must be an ASSERT: without a recorded request, index 0 below would read past the end of an
    // empty vector.
    ASSERT_TRUE(server_->WaitForRequests(1, seconds(30)));
    EXPECT_EQ(server_->RequestLines()[0],
              "GET /welcome/upload_di/data_id/12/signal_id/DI0000000001 HTTP/1.1");
    EXPECT_EQ(server_->HostHeaders()[0], "127.0.0.1:" + std::to_string(server_->Port()));
}

TEST_F(UploadTest, AnalogReportAsksForTheAnalogPathWithTheValue) {
    // Without an enabled criterion the analog call would return 0 and send nothing.
    ReportFirstValue("AI001");
    EXPECT_EQ(Ai("AI001", 3.25f), 1);
    ASSERT_TRUE(server_->WaitForRequests(1, seconds(30)));
    EXPECT_EQ(server_->RequestLines()[0],
              "GET /welcome/upload_ai/data_id/12/signal_id/AI001/value/3.25 HTTP/1.1");
}

// Waiting for the closing line first makes the text complete, and with a single upload no other
// lines can mix in, so the whole output can be compared.
TEST_F(UploadTest, StartAndDoneLinesFrameEachUpload) {
    Di("DI0000000001");
    ASSERT_TRUE(capture_.buffer().WaitForCount(" done \n", 1, seconds(30)));
    const std::string url = Base() + "/welcome/upload_di/data_id/12/signal_id/DI0000000001";
    EXPECT_EQ(capture_.Text(), url + " start \n" + url + " done \n");
}

// The id changes right after the call, while the upload may not have begun, so the URL must
// already hold the old one. 4000000000 is above the largest signed 32-bit value and would show as
// negative if it were printed as signed.
TEST_F(UploadTest, DataIdIsTakenAtTheMomentOfTheCall) {
    ReportFirstValue("AI001");
    dev_.data_id_ = 4000000000u;
    Ai("AI001", 1.0f);
    dev_.data_id_ = 7;
    ASSERT_TRUE(server_->WaitForRequests(1, seconds(30)));
    EXPECT_EQ(server_->RequestLines()[0],
              "GET /welcome/upload_ai/data_id/4000000000/signal_id/AI001/value/1 HTTP/1.1");
}

struct FloatTextCase {
    float value;
    const char* text;
};

std::ostream& operator<<(std::ostream& os, const FloatTextCase& c) {
    return os << c.text;
}

class FloatTextTest : public ReportFixture, public testing::WithParamInterface<FloatTextCase> {};

// The stream default is six significant digits without trailing zeros, so 123456789 becomes
// 1.23457e+08 and 100.0 becomes 100. The rows for 0 and nan are sent as well because the interval
// criterion does not look at the value.
TEST_P(FloatTextTest, ValueIsWrittenInTheDefaultStreamForm) {
    ReportFirstValue("AI001");
    ASSERT_EQ(Ai("AI001", GetParam().value), 1);
    ASSERT_TRUE(server_->WaitForRequests(1, seconds(30)));
    EXPECT_EQ(server_->RequestLines()[0],
              std::string("GET /welcome/upload_ai/data_id/12/signal_id/AI001/value/") +
                  GetParam().text + " HTTP/1.1");
}

// clang-format off
const FloatTextCase kFloatTextCases[] = {
    {23.5f,                                   "23.5"},
    {100.0f,                                  "100"},
    {0.1f,                                    "0.1"},
    {0.00001f,                                "1e-05"},
    {-2.5f,                                   "-2.5"},
    {123456789.0f,                            "1.23457e+08"},
    {1234567.0f,                              "1.23457e+06"},
    {0.0f,                                    "0"},
    {std::numeric_limits<float>::infinity(),  "inf"},
    {std::numeric_limits<float>::quiet_NaN(), "nan"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Table, FloatTextTest, testing::ValuesIn(kFloatTextCases));

// The id is a std::string so that it can contain a NUL byte; the expected segment has that byte as
// %00 and can stay a plain C string.
struct EncodingCase {
    std::string signal_id;
    const char* path_segment;
};

// The quotes keep the case with the empty segment visible in the test output.
std::ostream& operator<<(std::ostream& os, const EncodingCase& c) {
    return os << '"' << c.path_segment << '"';
}

class SignalIdEncodingTest : public ReportFixture,
                             public testing::WithParamInterface<EncodingCase> {};

// Letters, digits and - . _ ~ pass unchanged, and other bytes become % with two upper-case hex
// digits. A slash cannot add a path level, CR LF cannot begin a new header, and UTF-8 text is
// encoded byte by byte. An empty id leaves an empty segment.
TEST_P(SignalIdEncodingTest, SignalIdCannotChangeThePath) {
    Di(GetParam().signal_id);
    ASSERT_TRUE(server_->WaitForRequests(1, seconds(30)));
    EXPECT_EQ(server_->RequestLines()[0],
              std::string("GET /welcome/upload_di/data_id/12/signal_id/") +
                  GetParam().path_segment + " HTTP/1.1");
}

// clang-format off
const EncodingCase kEncodingCases[] = {
    {"DI0000000001",         "DI0000000001"},
    {"AZaz09-._~",           "AZaz09-._~"},
    {"a/b",                  "a%2Fb"},
    {"../../admin",          "..%2F..%2Fadmin"},
    {"a?x=1",                "a%3Fx%3D1"},
    {"50%",                  "50%25"},
    {"a b",                  "a%20b"},
    {"a#b",                  "a%23b"},
    {"x\r\nHost: evil",      "x%0D%0AHost%3A%20evil"},
    {std::string("a\0b", 3), "a%00b"},
    {"\xE6\xB8\xA9",         "%E6%B8%A9"},
    {"\xFF",                 "%FF"},
    {"",                     ""},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Table, SignalIdEncodingTest, testing::ValuesIn(kEncodingCases));

// The settings are found under the raw id; the encoding applies to the URL alone.
TEST_F(UploadTest, AnalogSignalIdIsEncodedToo) {
    ReportFirstValue("a/b c");
    Ai("a/b c", 2.0f);
    ASSERT_TRUE(server_->WaitForRequests(1, seconds(30)));
    EXPECT_EQ(server_->RequestLines()[0],
              "GET /welcome/upload_ai/data_id/12/signal_id/a%2Fb%20c/value/2 HTTP/1.1");
}

// A burst as large as the process can hold. Each held upload has a thread
// with a default stack (8 MiB under the usual limit: about 250 fill the
// address space of the 32-bit target) and five descriptors (its socket,
// the client's epoll, eventfd and timerfd, and the server's socket).
std::size_t BurstSize() {
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    // Raises the soft limit towards the hard one, to 4096 at most. This lasts for the rest of the
    // process.
    if (files.rlim_cur < 4096 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = std::min<rlim_t>(files.rlim_max, 4096);
        setrlimit(RLIMIT_NOFILE, &files);
        getrlimit(RLIMIT_NOFILE, &files);
    }
    // Sets 64 descriptors aside for everything else. A limit of 1024 gives (1024 - 64) / 5 = 192
    // uploads; 4096 gives 806, which the next line cuts to 300 or 120.
    const std::size_t by_files = (static_cast<std::size_t>(files.rlim_cur) - 64) / 5;
    return std::min<std::size_t>(sizeof(void*) >= 8 ? 300 : 120, by_files);
}

// The server holds every request unanswered. All of them are open at once
// only if no report call waited for its upload.
TEST_F(UploadTest, BurstOfReportsAllArriveWithoutTheCallerWaiting) {
    UseServer(LoopbackServer::Mode::kHold);
    // The long read timeout keeps the first held uploads from giving up before the last ones have
    // arrived.
    HttpTool::SetDefaultTimeouts(seconds(30), seconds(60));
    const std::size_t kBurst = BurstSize();
    ASSERT_GE(kBurst, 100u);
    // The calls run on their own thread so that this one can still release the server if they
    // block.
    std::thread caller([this, kBurst] {
        for (std::size_t i = 0; i < kBurst; ++i) Di("DI" + std::to_string(i));
    });
    // The result is kept rather than asserted, because leaving the test before join() would
    // destroy a running std::thread and end the process.
    const bool all_open = server_->WaitForHeld(kBurst, seconds(60));
    const std::size_t open_at_once = server_->RequestLines().size();
    server_->ReleaseHeld();  // frees a caller that did wait, too
    caller.join();
    EXPECT_TRUE(all_open) << "requests open at once: " << open_at_once;

    ASSERT_TRUE(capture_.buffer().WaitForCount(" done \n", kBurst, seconds(60)));
    auto lines = server_->RequestLines();
    ASSERT_EQ(lines.size(), kBurst);
    // Requests arrive in any order, so both lists are sorted as text, which puts DI10 before DI2.
    std::sort(lines.begin(), lines.end());
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < kBurst; ++i) {
        expected.push_back("GET /welcome/upload_di/data_id/12/signal_id/DI" + std::to_string(i) +
                           " HTTP/1.1");
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(lines, expected);
}

// The server reads the request but sends no reply, so only the 200 ms read timeout can end the
// upload.
TEST_F(UploadTest, SilentWebServiceDoesNotBlockAndTheUploadEndsAtItsTimeOut) {
    UseServer(LoopbackServer::Mode::kSilent);
    HttpTool::SetDefaultTimeouts(seconds(5), milliseconds(200));
    EXPECT_EQ(Di("DI0000000001"), 1);
    ASSERT_TRUE(server_->WaitForRequests(1, seconds(30)));
    // The upload gives up: it prints its last line and drops the connection.
    EXPECT_TRUE(capture_.buffer().WaitForCount(" done \n", 1, seconds(30)));
    EXPECT_TRUE(server_->WaitForClosedByClient(1, seconds(30)));
}

// The call returns 1 once its upload has started, whatever becomes of it. A refused connection
// still prints the closing line, which TearDown relies on too.
TEST_F(UploadTest, UnreachableWebServiceIsNotAnErrorForTheCaller) {
    {
        // A port that was just free: nobody listens there.
        LoopbackServer gone;
        // The port is noted while the server holds it and becomes free when the scope ends.
        web_port = gone.Port();
    }
    ReportFirstValue("AI001");
    EXPECT_EQ(Ai("AI001", 1.0f), 1);
    EXPECT_EQ(Di("DI0000000001"), 1);
    EXPECT_TRUE(capture_.buffer().WaitForCount(" done \n", 2, seconds(30)));
}

}  // namespace
