// The example host's serial ports: termios settings, and the real path over
// a pseudo-terminal.
#include <ostream>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "ModbusSlaveSim.h"
#include "SimulatedPort.h"
#include "TermiosPort.h"
#include "support/ReferenceCrc.h"

namespace {

using example::LineSettings;
using Bytes = std::vector<unsigned char>;
using std::chrono::milliseconds;

// In refused cases the speed field is not compared.
struct BaudCase {
    int baud;
    bool supported;
    speed_t speed;
};

void PrintTo(const BaudCase& c, std::ostream* os) {
    *os << c.baud;
}

class Baud : public ::testing::TestWithParam<BaudCase> {};

TEST_P(Baud, MapsToTheTermiosSpeed) {
    // B0 is not the expected speed of any supported case, so a function that returned true without
    // setting the speed would fail.
    speed_t speed = B0;
    EXPECT_EQ(example::BaudToSpeed(GetParam().baud, speed), GetParam().supported);
    if (GetParam().supported) {
        EXPECT_EQ(speed, GetParam().speed);
    }
}

// clang-format off
const BaudCase kBaudCases[] = {
    {1200,   true,  B1200},
    {9600,   true,  B9600},
    {19200,  true,  B19200},
    {115200, true,  B115200},
    {0,      false, B0},
    {9601,   false, B0},
    {-9600,  false, B0},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Table, Baud, ::testing::ValuesIn(kBaudCases));

// In refused cases size and two_stop_bits are only placeholders; the test returns before it reads
// them.
struct LineCase {
    LineSettings line;
    bool accepted;
    tcflag_t size;
    bool two_stop_bits;
};

void PrintTo(const LineCase& c, std::ostream* os) {
    *os << c.line.baud << '-' << c.line.data_bits << '-' << c.line.stop_bits;
}

class Line : public ::testing::TestWithParam<LineCase> {};

TEST_P(Line, SetsRawModeAndTheFrame) {
    termios tio{};
    // Echo and line editing start switched on, so the checks below show that ApplyLine clears them
    // and does not merely leave a zeroed structure alone.
    tio.c_lflag = ECHO | ICANON;
    std::string error;
    ASSERT_EQ(example::ApplyLine(tio, GetParam().line, error), GetParam().accepted) << error;
    if (!GetParam().accepted) {
        // A refusal has to explain itself, because callers pass this text on.
        EXPECT_FALSE(error.empty());
        return;
    }
    EXPECT_EQ(tio.c_cflag & CSIZE, GetParam().size);
    EXPECT_EQ((tio.c_cflag & CSTOPB) != 0, GetParam().two_stop_bits);
    // CLOCAL makes the port ignore the modem control lines, and CREAD switches the receiver on;
    // without it no reply would be read.
    EXPECT_TRUE(tio.c_cflag & CLOCAL);
    EXPECT_TRUE(tio.c_cflag & CREAD);
    EXPECT_FALSE(tio.c_lflag & (ECHO | ICANON)) << "a binary protocol needs raw mode";
    EXPECT_FALSE(tio.c_iflag & (IXON | IXOFF)) << "0x11 and 0x13 are data";
}

// clang-format off
const LineCase kLineCases[] = {
    {{9600, 8, 1},  true,  CS8, false},
    {{4800, 7, 2},  true,  CS7, true},
    {{1200, 5, 1},  true,  CS5, false},
    {{9600, 9, 1},  false, 0,   false},
    {{9600, 8, 3},  false, 0,   false},
    {{12345, 8, 1}, false, 0,   false},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Table, Line, ::testing::ValuesIn(kLineCases));

// The accepted values run from 0 to 4; the table also tries 5 and -1, the neighbours on either
// side.
struct ParityCase {
    int parity;  // EnumParity
    bool accepted;
    tcflag_t flags;  // of PARENB, PARODD, CMSPAR
};

void PrintTo(const ParityCase& c, std::ostream* os) {
    *os << "parity " << c.parity;
}

class Parity : public ::testing::TestWithParam<ParityCase> {};

TEST_P(Parity, SetsTheParityBits) {
    termios tio{};
    // Start from the opposite setting, so that every bit must be written.
    tio.c_cflag = PARENB | PARODD | CMSPAR | CS8;
    std::string error;
    ASSERT_EQ(example::ApplyParity(tio, GetParam().parity, error), GetParam().accepted);
    if (!GetParam().accepted) return;
    // Parity 0 has to remove all three bits set above. With CMSPAR the parity bit is constant: 3
    // keeps PARODD and gives mark parity, 4 drops it and gives space parity. Without CMSPAR, 1 is
    // odd and 2 is even.
    EXPECT_EQ(tio.c_cflag & (PARENB | PARODD | CMSPAR), GetParam().flags);
    // The character size belongs to ApplyLine, so setting the parity must leave it as it was.
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    // Input checking goes with parity: it is off for 0 and on for 1 to 4.
    EXPECT_EQ((tio.c_iflag & INPCK) != 0, GetParam().parity != 0);
}

// clang-format off
const ParityCase kParityCases[] = {
    {0,  true,  0},
    {1,  true,  PARENB | PARODD},
    {2,  true,  PARENB},
    {3,  true,  PARENB | PARODD | CMSPAR},
    {4,  true,  PARENB | CMSPAR},
    {5,  false, 0},
    {-1, false, 0},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Table, Parity, ::testing::ValuesIn(kParityCases));

// A pseudo-terminal pair; the test plays the equipment on the master side.
class PtyPort : public ::testing::Test {
  protected:
    void SetUp() override {
        char name[256] = {};
        // openpty writes the path of the slave end into name. The port under test opens that path
        // itself, while the test keeps its own slave descriptor, so closing the port does not hang
        // up the master.
        ASSERT_EQ(::openpty(&master_, &slave_, name, nullptr, nullptr), 0);
        ::fcntl(master_, F_SETFD, FD_CLOEXEC);
        ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
        port_ = std::make_unique<example::TermiosPort>(name);
    }
    void TearDown() override {
        // The port goes first, while the terminal it uses still exists.
        port_.reset();
        ::close(master_);
        ::close(slave_);
    }

    // Waits in steps of 20 ms for at most about two seconds. It may return fewer bytes than
    // wanted, or more when they arrive together, so callers compare the whole content and not just
    // the size.
    Bytes ReadMaster(std::size_t want) {
        Bytes got;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (got.size() < want && std::chrono::steady_clock::now() < until) {
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            unsigned char buffer[64];
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n > 0) got.insert(got.end(), buffer, buffer + n);
        }
        return got;
    }

    int master_ = -1;
    int slave_ = -1;
    std::unique_ptr<example::TermiosPort> port_;
};

TEST_F(PtyPort, CarriesBytesBothWaysUnchanged) {
    std::string error;
    ASSERT_TRUE(port_->Open({19200, 8, 2}, error)) << error;
    // Bytes a cooked line would eat or change: CR, LF, XON, XOFF, DEL, ^C.
    const Bytes request = {0x0D, 0x0A, 0x11, 0x13, 0x7F, 0x03, 0x00, 0xFF};
    // The third argument is the parity, 2 for even. It is given with each write and not when the
    // port is opened.
    ASSERT_TRUE(port_->Write(request.data(), request.size(), 2, error)) << error;
    EXPECT_EQ(ReadMaster(request.size()), request);

    ASSERT_EQ(::write(master_, request.data(), request.size()),
              static_cast<ssize_t>(request.size()));
    Bytes got;
    // One Read may return only part of the bytes, so the pieces are joined. Fifty waits of 20 ms
    // limit this to about a second if bytes go missing.
    for (int i = 0; i < 50 && got.size() < request.size(); ++i) {
        const Bytes chunk = port_->Read(milliseconds(20));
        got.insert(got.end(), chunk.begin(), chunk.end());
    }
    EXPECT_EQ(got, request);

    termios tio{};
    // Both descriptors refer to the same terminal, so the test's own slave end shows the settings
    // that the port made.
    ASSERT_EQ(::tcgetattr(slave_, &tio), 0);
    EXPECT_EQ(cfgetospeed(&tio), static_cast<speed_t>(B19200));
    EXPECT_TRUE(tio.c_cflag & CSTOPB);
}

TEST_F(PtyPort, ReadWaitsBoundedWhenNothingComes) {
    std::string error;
    ASSERT_TRUE(port_->Open({9600, 8, 1}, error)) << error;
    EXPECT_TRUE(port_->Read(milliseconds(30)).empty());
    EXPECT_TRUE(port_->Read(milliseconds(-5)).empty()) << "a negative wait must not block";
}

TEST_F(PtyPort, RefusesWhatTheLineCannotDo) {
    std::string error;
    // A refused Open must leave the port closed, which the failing Write confirms, and must not
    // spoil the object: the same port opens with valid settings a few lines on.
    EXPECT_FALSE(port_->Open({9601, 8, 1}, error));
    EXPECT_EQ(error, "unsupported baud rate 9601");
    EXPECT_FALSE(port_->IsOpen());
    const unsigned char byte = 0;
    EXPECT_FALSE(port_->Write(&byte, 1, 0, error));
    ASSERT_TRUE(port_->Open({9600, 8, 1}, error));
    // The parity reaches the port only here, so an unusable one is refused by Write, although Open
    // succeeded.
    EXPECT_FALSE(port_->Write(&byte, 1, 7, error));
    EXPECT_EQ(error, "unsupported parity 7");
}

TEST_F(PtyPort, OpeningDropsWhatArrivedWhileClosed) {
    std::string error;
    const unsigned char stale[] = {1, 2, 3};
    // Written before the port is open. If such bytes survived, the next exchange could take them
    // for the start of its own reply.
    ASSERT_EQ(::write(master_, stale, sizeof stale), 3);
    ASSERT_TRUE(port_->Open({9600, 8, 1}, error)) << error;
    EXPECT_TRUE(port_->Read(milliseconds(30)).empty());
}

TEST(SimulatedPortTest, ClosingDropsUnreadAnswers) {
    example::SimulatedPort port(std::make_unique<example::ModbusSlaveSim>(1));
    std::string error;
    const Bytes request = WithReferenceCrc({1, 3, 0, 0, 0, 4});
    EXPECT_FALSE(port.Write(request.data(), request.size(), 0, error)) << "not open yet";
    ASSERT_TRUE(port.Open({9600, 8, 1}, error));
    ASSERT_TRUE(port.Write(request.data(), request.size(), 0, error));
    // The first chunk is the 3-byte header. The full reply has 3 + 8 + 2 = 13 bytes, so 10 are
    // still unread when the port closes, and these must not appear after it is opened again.
    EXPECT_EQ(port.Read(milliseconds(0)).size(), 3u);
    port.Close();
    ASSERT_TRUE(port.Open({9600, 8, 1}, error));
    EXPECT_TRUE(port.Read(milliseconds(0)).empty());
}

}  // namespace
