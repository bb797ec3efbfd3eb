// RTU backend operations: request framing, reply integrity and slave checks,
// and the descriptor operations.
#include "ModbusTestUtil.h"

#include <gmock/gmock.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ostream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <termios.h>
#include <unistd.h>

namespace {

using modbus_test::Bytes;
using modbus_test::CapturedStreams;
using modbus_test::ContextPtr;
using modbus_test::NewContext;
using testing::ElementsAreArray;

// Calls the RTU operations through the backend table that Rtu() returns and needs no serial
// hardware. Frames are built in byte vectors and compared with fixed bytes or with
// WithReferenceCrc, a separate CRC calculation; close, flush and select run on pipes and
// pseudo-terminals. The descriptor tests lend ctx->fd a descriptor that Pipe or PseudoTerminal
// owns and set the field back to -1 at the end, except where the backend's own close does so.
// Where errno must survive a call, it is preset to kErrnoCanary.
constexpr int kErrnoCanary = 4242;
// Fills buffers before a call; it occurs in none of the expected frames, so a byte that changed
// was written by the call.
constexpr uint8_t kUntouched = 0xEE;

const tivu_modbus_backend_t& Rtu() {
    return _tivu_modbus_rtu_backend;
}

struct BasisCase {
    int slave;
    int function;
    int addr;
    int nb;
    Bytes expected;
};

class ModbusRequestBasis : public testing::TestWithParam<BasisCase> {};

TEST_P(ModbusRequestBasis, WritesSixBytesBigEndian) {
    const BasisCase& c = GetParam();
    ContextPtr ctx = NewContext(c.slave);
    Bytes req(16, kUntouched);
    EXPECT_EQ(Rtu().build_request_basis(ctx.get(), c.function, c.addr, c.nb, req.data()), 6);
    // The order is slave, function, then address and quantity with the high byte first: slave 1,
    // function 3, address 0x1234 and quantity 10 give 01 03 12 34 00 0A.
    EXPECT_THAT(Bytes(req.begin(), req.begin() + 6), ElementsAreArray(c.expected));
    EXPECT_THAT(Bytes(req.begin() + 6, req.end()), testing::Each(kUntouched));
}

// clang-format off
const BasisCase kBasisCases[] = {
    {1,   3,     0x1234,  10,      {0x01, 0x03, 0x12, 0x34, 0x00, 0x0A}},
    {247, 0x10,  0xFFFF,  0x7B,    {0xF7, 0x10, 0xFF, 0xFF, 0x00, 0x7B}},
    {0,   5,     0x00AC,  0xFF00,  {0x00, 0x05, 0x00, 0xAC, 0xFF, 0x00}},
    // Only the low 8 bits of the function and the low 16 of address and
    // quantity travel.
    {1,   0x103, 0x12345, 0x1000A, {0x01, 0x03, 0x23, 0x45, 0x00, 0x0A}},
    {2,   6,     -1,      -2,      {0x02, 0x06, 0xFF, 0xFF, 0xFF, 0xFE}},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Cases, ModbusRequestBasis, testing::ValuesIn(kBasisCases));

TEST(ModbusRtuFraming, SendMsgPreAppendsCrcInWireOrder) {
    ContextPtr ctx = NewContext(1);
    Bytes req(16, kUntouched);
    const int basis = Rtu().build_request_basis(ctx.get(), 3, 0, 10, req.data());
    // Takes the six bytes of the basis, puts the CRC at offsets 6 and 7 and returns the new
    // length. The CRC value 0xCDC5 goes out low byte first, unlike address and quantity, hence C5
    // CD.
    EXPECT_EQ(Rtu().send_msg_pre(req.data(), basis), 8);
    EXPECT_THAT(Bytes(req.begin(), req.begin() + 8),
                ElementsAreArray({0x01, 0x03, 0x00, 0x00, 0x00, 0x0A, 0xC5, 0xCD}));
    EXPECT_EQ(req[8], kUntouched);
}

TEST(ModbusRtuFraming, SendMsgPreAgreesWithBitwiseCrc) {
    Bytes frame = modbus_test::Sequence(40, 0x90);
    Bytes buf = frame;
    buf.resize(frame.size() + 2);
    EXPECT_EQ(Rtu().send_msg_pre(buf.data(), static_cast<int>(frame.size())), 42);
    EXPECT_EQ(buf, WithReferenceCrc(frame));
}

#ifndef NDEBUG
// Depends on assert, which NDEBUG removes, and on the text of the asserted expression, which
// EXPECT_DEATH searches for in the child's error output.
TEST(ModbusRtuFramingDeathTest, RequestBasisWithUnsetSlaveAsserts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ContextPtr ctx = NewContext(-1);
    uint8_t req[8];
    EXPECT_DEATH(Rtu().build_request_basis(ctx.get(), 3, 0, 1, req), "ctx->slave != -1");
}
#endif

TEST(ModbusRtuFraming, ResponseBasisAndTid) {
    // Both values exceed a byte and are cut to the low eight bits: 0x1F7 becomes 0xF7 and 0x183
    // becomes 0x83.
    tivu_sft_t sft{0x1F7, 0x183, 0};
    uint8_t rsp[4] = {kUntouched, kUntouched, kUntouched, kUntouched};
    EXPECT_EQ(Rtu().build_response_basis(&sft, rsp), 2);
    EXPECT_EQ(Bytes(rsp, rsp + 4), (Bytes{0xF7, 0x83, kUntouched, kUntouched}));

    const uint8_t req[8] = {};
    int length = 8;
    EXPECT_EQ(Rtu().prepare_response_tid(req, &length), 0);
    // RTU frames carry no transaction identifier, so the result is 0; the length loses the two CRC
    // bytes, 8 - 2 = 6.
    EXPECT_EQ(length, 6);
}

TEST(ModbusRtuFraming, TransferStubsDoNothing) {
    ContextPtr ctx = NewContext(1);
    uint8_t buf[8] = {kUntouched, kUntouched, kUntouched, kUntouched,
                      kUntouched, kUntouched, kUntouched, kUntouched};
    errno = kErrnoCanary;
    EXPECT_EQ(Rtu().send(ctx.get(), buf, 8), 0);
    EXPECT_EQ(Rtu().receive(ctx.get(), buf), 0);
    EXPECT_EQ(Rtu().recv(ctx.get(), buf, 8), 0);
    EXPECT_EQ(Rtu().connect(ctx.get()), 0);
    EXPECT_THAT(buf, testing::Each(kUntouched));
    EXPECT_EQ(ctx->fd, -1);
    EXPECT_EQ(errno, kErrnoCanary);
}

struct IntegrityCase {
    const char* name;
    int ctx_slave;
    Bytes msg;
    int expected_rc;  // kWholeLength: the message's length
    int expected_errno;
};

// Failure messages name the case instead of dumping its bytes.
void PrintTo(const IntegrityCase& c, std::ostream* os) {
    *os << c.name;
}

// Lies outside the real results, which are -1, 0 or a length, so it can mark rows whose result is
// the size of msg.
constexpr int kWholeLength = -100;

// Works on its own copy, so the shared replies stay intact, and flipping one bit guarantees a
// different byte. In the seven-byte replies index 3 is the first data byte, and 5 and 6 are the
// CRC.
Bytes Altered(Bytes b, size_t index) {
    b[index] ^= 0x01;
    return b;
}

// Slave, function, byte count 2, two data bytes and the CRC: seven bytes. These constants must
// stay above kIntegrityCases, since objects in one source file are initialized in order and the
// rows copy them.
const Bytes kReply1 = WithReferenceCrc({0x01, 0x03, 0x02, 0x12, 0x34});
const Bytes kReply0 = WithReferenceCrc({0x00, 0x03, 0x02, 0x12, 0x34});
const Bytes kReply2 = WithReferenceCrc({0x02, 0x03, 0x02, 0x12, 0x34});

class ModbusCheckIntegrity : public testing::TestWithParam<IntegrityCase> {};

TEST_P(ModbusCheckIntegrity, ResultAndErrno) {
    const IntegrityCase& c = GetParam();
    ContextPtr ctx = NewContext(c.ctx_slave);
    CapturedStreams streams;  // debug is off: nothing may be printed
    // Set after the capture has begun, and checked before Out() ends it, because the file work
    // behind capturing may change errno.
    errno = kErrnoCanary;
    // The rows fix the order of the checks: fewer than three bytes fail with EMBBADDATA, a foreign
    // address yields 0 even with a bad CRC, and then the CRC decides. Address 0 passes the address
    // check even if the context has no slave, but still needs a good CRC.
    const int rc = Rtu().check_integrity(ctx.get(), c.msg.data(), static_cast<int>(c.msg.size()));
    EXPECT_EQ(rc, c.expected_rc == kWholeLength ? static_cast<int>(c.msg.size()) : c.expected_rc);
    EXPECT_EQ(errno, c.expected_errno);
    EXPECT_EQ(streams.Out(), "");
    EXPECT_EQ(streams.Err(), "");
}

// clang-format off
const IntegrityCase kIntegrityCases[] = {
    {"own_slave",                   1,  kReply1,                  kWholeLength, kErrnoCanary},
    {"broadcast_address",           1,  kReply0,                  kWholeLength, kErrnoCanary},
    {"broadcast_bad_crc",           1,  Altered(kReply0, 6),      -1,           EMBBADCRC},
    {"other_slave",                 1,  kReply2,                  0,            kErrnoCanary},
    {"other_slave_bad_crc",         1,  Altered(kReply2, 6),      0,            kErrnoCanary},
    {"last_byte_altered",           1,  Altered(kReply1, 6),      -1,           EMBBADCRC},
    {"first_crc_byte_altered",      1,  Altered(kReply1, 5),      -1,           EMBBADCRC},
    {"data_byte_altered",           1,  Altered(kReply1, 3),      -1,           EMBBADCRC},
    {"slave_unset_ignores_slave_1", -1, kReply1,                  0,            kErrnoCanary},
    {"slave_unset_takes_broadcast", -1, kReply0,                  kWholeLength, kErrnoCanary},
    {"address_and_crc_only",        1,  WithReferenceCrc({0x01}), kWholeLength, kErrnoCanary},
    {"two_bytes",                   1,  Bytes{0x01, 0x03},        -1,           EMBBADDATA},
    {"one_byte",                    1,  Bytes{0x01},              -1,           EMBBADDATA},
    {"empty",                       1,  Bytes{},                  -1,           EMBBADDATA},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Cases, ModbusCheckIntegrity, testing::ValuesIn(kIntegrityCases),
                         [](const testing::TestParamInfo<IntegrityCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(ModbusRtuFraming, IntegrityMessagesWithDebug) {
    ContextPtr ctx = NewContext(1);
    ctx->debug = 1;
    {
        CapturedStreams streams;
        EXPECT_EQ(Rtu().check_integrity(ctx.get(), kReply2.data(), 7), 0);
        EXPECT_EQ(streams.Out(), "Request for slave 2 ignored (not 1)\n");
        EXPECT_EQ(streams.Err(), "");
    }
    {
        const Bytes bad = Altered(kReply1, 6);
        const unsigned received = (bad[5] << 8) | bad[6];
        // Altered touched the last CRC byte and no data, so the CRC calculated over the frame is
        // still the one in kReply1.
        const unsigned calculated = (kReply1[5] << 8) | kReply1[6];
        char expected[128];
        snprintf(expected, sizeof expected, "ERROR CRC received 0x%0X != CRC calculated 0x%0X\n",
                 received, calculated);
        CapturedStreams streams;
        EXPECT_EQ(Rtu().check_integrity(ctx.get(), bad.data(), 7), -1);
        EXPECT_EQ(streams.Err(), expected);
        EXPECT_EQ(streams.Out(), "");
    }
}

struct SlaveMatchCase {
    uint8_t req_slave;
    uint8_t rsp_slave;
    bool accepted;
};

class ModbusPreCheckConfirmation : public testing::TestWithParam<SlaveMatchCase> {};

TEST_P(ModbusPreCheckConfirmation, MatchesRequestedSlave) {
    const SlaveMatchCase& c = GetParam();
    ContextPtr ctx = NewContext(1);
    const uint8_t req[1] = {c.req_slave};
    const uint8_t rsp[1] = {c.rsp_slave};
    errno = kErrnoCanary;
    // The length is not looked at.
    const int rc = Rtu().pre_check_confirmation(ctx.get(), req, rsp, 0);
    // A request to slave 0 takes a reply from another slave, such as 5; otherwise the two must be
    // equal, so a reply from 0 to a request for 1 is refused.
    EXPECT_EQ(rc, c.accepted ? 0 : -1);
    EXPECT_EQ(errno, c.accepted ? kErrnoCanary : EMBBADSLAVE);
}

// clang-format off
const SlaveMatchCase kSlaveMatchCases[] = {
    {1,   1, true},
    {1,   2, false},
    {1,   0, false},
    {0,   5, true},
    {0,   0, true},
    {247, 1, false},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Cases, ModbusPreCheckConfirmation, testing::ValuesIn(kSlaveMatchCases));

TEST(ModbusRtuFraming, SlaveMismatchMessageOnlyWithDebug) {
    ContextPtr ctx = NewContext(1);
    const uint8_t req[1] = {1};
    const uint8_t rsp[1] = {2};
    {
        CapturedStreams streams;
        Rtu().pre_check_confirmation(ctx.get(), req, rsp, 1);
        EXPECT_EQ(streams.Err(), "");
    }
    ctx->debug = 1;
    {
        CapturedStreams streams;
        Rtu().pre_check_confirmation(ctx.get(), req, rsp, 1);
        EXPECT_EQ(streams.Err(), "The responding slave 2 isn't the requested slave 1\n");
        EXPECT_EQ(streams.Out(), "");
    }
}

// Descriptor operations.

class Pipe {
  public:
    Pipe() {
        if (pipe(fds_) != 0) fds_[0] = fds_[1] = -1;
    }
    ~Pipe() {
        for (int fd : fds_) {
            if (fd >= 0) close(fd);
        }
    }
    int Read() const { return fds_[0]; }
    int Write() const { return fds_[1]; }
    // For a read end that was closed elsewhere; otherwise the destructor would close the number a
    // second time, perhaps after it was given to another file.
    void ForgetRead() { fds_[0] = -1; }

  private:
    int fds_[2];
};

TEST(ModbusRtuDescriptor, CloseWithoutDescriptorDoesNothing) {
    ContextPtr ctx = NewContext(1);
    errno = kErrnoCanary;
    Rtu().close(ctx.get());
    EXPECT_EQ(ctx->fd, -1);
    EXPECT_EQ(errno, kErrnoCanary);
}

// A pseudo-terminal stands in for the serial line; two descriptors on its
// slave side let the test see the settings after close.
class PseudoTerminal {
  public:
    PseudoTerminal() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        // The slave side can be opened once grantpt and unlockpt have both succeeded. An early
        // return leaves line_ and observer_ at -1, so Ok() is false and the destructor closes at
        // most the master.
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
        const char* name = ptsname(master_);
        if (name == nullptr) return;
        line_ = open(name, O_RDWR | O_NOCTTY);
        observer_ = open(name, O_RDWR | O_NOCTTY);
    }
    ~PseudoTerminal() {
        for (int fd : {line_, observer_, master_}) {
            if (fd >= 0) close(fd);
        }
    }
    bool Ok() const { return master_ >= 0 && line_ >= 0 && observer_ >= 0; }
    int Line() const { return line_; }
    int Observer() const { return observer_; }
    void ForgetLine() { line_ = -1; }

  private:
    int master_ = -1;
    int line_ = -1;
    int observer_ = -1;
};

TEST(ModbusRtuDescriptor, CloseRestoresSavedSettingsAndClosesLine) {
    PseudoTerminal pty;
    if (!pty.Ok()) GTEST_SKIP() << "no pseudo-terminal available";
    ContextPtr ctx = NewContext(1);
    ASSERT_EQ(tcgetattr(pty.Line(), &ctx->backend_data->saved_termios), 0);
    const tcflag_t saved_lflag = ctx->backend_data->saved_termios.c_lflag;

    termios changed = ctx->backend_data->saved_termios;
    // Toggling ECHO makes the live settings differ from the saved ones whatever they were; both
    // descriptors name the same terminal, so the change holds for the line too.
    changed.c_lflag ^= ECHO;
    ASSERT_EQ(tcsetattr(pty.Observer(), TCSANOW, &changed), 0);

    const int line = pty.Line();
    ctx->fd = line;
    Rtu().close(ctx.get());
    pty.ForgetLine();

    EXPECT_EQ(ctx->fd, -1);
    errno = 0;
    EXPECT_EQ(fcntl(line, F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);
    termios now{};
    // The observer keeps the slave side open, so the settings can still be read after the line is
    // gone.
    ASSERT_EQ(tcgetattr(pty.Observer(), &now), 0);
    EXPECT_EQ(now.c_lflag & ECHO, saved_lflag & ECHO);
}

TEST(ModbusRtuDescriptor, FlushReportsTcflushResult) {
    ContextPtr ctx = NewContext(1);
    errno = 0;
    EXPECT_EQ(Rtu().flush(ctx.get()), -1);  // no descriptor
    EXPECT_EQ(errno, EBADF);

    PseudoTerminal pty;
    if (!pty.Ok()) GTEST_SKIP() << "no pseudo-terminal available";
    ctx->fd = pty.Line();
    EXPECT_EQ(Rtu().flush(ctx.get()), 0);
    ctx->fd = -1;
}

TEST(ModbusRtuDescriptor, SelectReturnsReadableCount) {
    Pipe p;
    ASSERT_GE(p.Read(), 0);
    ASSERT_EQ(write(p.Write(), "x", 1), 1);
    ContextPtr ctx = NewContext(1);
    ctx->fd = p.Read();
    fd_set rset;
    FD_ZERO(&rset);
    FD_SET(p.Read(), &rset);
    timeval tv{5, 0};
    EXPECT_EQ(Rtu().select(ctx.get(), &rset, &tv, 0), 1);
    EXPECT_TRUE(FD_ISSET(p.Read(), &rset));
    ctx->fd = -1;
}

TEST(ModbusRtuDescriptor, SelectTimeoutSetsEtimedout) {
    Pipe p;
    ASSERT_GE(p.Read(), 0);
    ContextPtr ctx = NewContext(1);
    ctx->fd = p.Read();
    fd_set rset;
    FD_ZERO(&rset);
    FD_SET(p.Read(), &rset);
    // A zero timeout makes select return 0 at once, which the operation turns into -1 with
    // ETIMEDOUT.
    timeval tv{0, 0};
    errno = 0;
    EXPECT_EQ(Rtu().select(ctx.get(), &rset, &tv, 0), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    ctx->fd = -1;
}

TEST(ModbusRtuDescriptor, SelectOnClosedDescriptorFails) {
    Pipe p;
    ASSERT_GE(p.Read(), 0);
    const int fd = p.Read();
    // No descriptor may be opened from here until the select call, or it could get this number and
    // the EBADF would not come.
    close(fd);
    p.ForgetRead();
    ContextPtr ctx = NewContext(1);
    ctx->fd = fd;
    fd_set rset;
    FD_ZERO(&rset);
    FD_SET(fd, &rset);
    timeval tv{0, 0};
    errno = 0;
    EXPECT_EQ(Rtu().select(ctx.get(), &rset, &tv, 0), -1);
    EXPECT_EQ(errno, EBADF);
    ctx->fd = -1;
}

TEST(ModbusRtuDescriptor, SelectRefusesDescriptorBeyondFdSet) {
    ContextPtr ctx = NewContext(1);
    // An fd_set holds descriptors 0 to FD_SETSIZE - 1, so this is the first one that does not fit;
    // the set stays empty because FD_SET would write outside it.
    ctx->fd = FD_SETSIZE;
    fd_set rset;
    FD_ZERO(&rset);
    timeval tv{0, 0};
    errno = 0;
    EXPECT_EQ(Rtu().select(ctx.get(), &rset, &tv, 0), -1);
    EXPECT_EQ(errno, EINVAL);
    ctx->fd = -1;
}

// The set handed in is empty, so the data can only be seen after an
// interruption has put the descriptor back into the set.
TEST(ModbusRtuDescriptor, SelectInterruptedBySignalRestoresSetAndWaitsOn) {
    Pipe p;
    ASSERT_GE(p.Read(), 0);
    ASSERT_EQ(write(p.Write(), "x", 1), 1);

    struct sigaction action {};
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: select must see EINTR
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

    ContextPtr ctx = NewContext(1);
    ctx->fd = p.Read();
    ctx->debug = 1;
    fd_set rset;
    FD_ZERO(&rset);
    // With an empty set nothing can become ready, so without an interruption the call would wait
    // out the full minute and fail.
    timeval tv{60, 0};

    std::atomic<bool> done{false};
    const pthread_t waiter = pthread_self();
    int rc;
    std::string err;
    {
        CapturedStreams streams;
        std::thread kicker([&] {
            // One signal could arrive before select has begun to wait and be spent on the handler,
            // so it is repeated every 5 ms until the call returns.
            while (!done.load()) {
                pthread_kill(waiter, SIGUSR1);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        rc = Rtu().select(ctx.get(), &rset, &tv, 0);
        // done has to be set before the join, or the loop would not end. The join in turn comes
        // before the old action is restored, since a late SIGUSR1 could then kill the process.
        done = true;
        kicker.join();
        err = streams.Err();
    }
    sigaction(SIGUSR1, &previous, nullptr);
    ctx->fd = -1;

    EXPECT_EQ(rc, 1);
    EXPECT_TRUE(FD_ISSET(p.Read(), &rset));
    EXPECT_THAT(err, testing::HasSubstr("A non blocked signal was caught\n"));
}

}  // namespace
