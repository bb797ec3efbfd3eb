// tqr-example on a pseudo-terminal, with a small Modbus slave on the other
// end: the real serial path, termios settings included.
#include <ostream>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ExampleProcess.h"
#include "support/ReferenceCrc.h"

namespace {

using ::testing::HasSubstr;

// What the slave does with a request: answer properly, stay silent, answer with a damaged
// checksum, or answer with a Modbus exception. Requests are recorded in all four modes.
enum class Behaviour { kAnswer, kSilent, kBadCrc, kException };

// The slave at address 17: holding registers 215, 503, 2205, 98 (21.5 C,
// 50.3 %, 220.5 V, 0.98 A), coils door open and smoke clear.
class PtySlave {
  public:
    static constexpr std::uint8_t kAddress = 17;

    explicit PtySlave(Behaviour behaviour) : behaviour_(behaviour) {
        char name[256] = {};
        // On failure path_ stays empty and no thread is started; ok() reports this, and tests have
        // to check it before they use the path.
        if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0) return;
        ::fcntl(master_, F_SETFD, FD_CLOEXEC);
        ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
        // Raw from the start, so the line never echoes a request back.
        termios tio{};
        ::tcgetattr(slave_, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(slave_, TCSANOW, &tio);
        path_ = name;
        // The slave end stays open here too: the example opens and closes it
        // every round, and the master must not see a hang-up in between.
        thread_ = std::thread([this] { Serve(); });
    }

    ~PtySlave() {
        // The order matters: the thread has to end before the descriptors it polls are closed. It
        // looks at stop_ at least every 20 ms or so when idle. After a failed openpty there is no
        // thread to join and both descriptors are still -1.
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (master_ >= 0) ::close(master_);
        if (slave_ >= 0) ::close(slave_);
    }

    bool ok() const { return !path_.empty(); }
    const std::string& path() const { return path_; }

    std::vector<std::vector<std::uint8_t>> Requests() {
        // Returns a copy made under the lock, since the serving thread may be adding a request at
        // the same moment.
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }
    // The line as the example had set it when the first request came.
    termios Line() {
        std::lock_guard<std::mutex> lock(mutex_);
        return line_;
    }

  private:
    void Serve() {
        // A read may deliver part of a request or several at once, so bytes are kept until eight
        // are there. Reads of 5 and then 11 bytes, for example, still give two requests.
        std::vector<std::uint8_t> pending;
        while (!stop_) {
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0 || !(p.revents & POLLIN)) continue;
            std::uint8_t buffer[256];
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n <= 0) continue;
            pending.insert(pending.end(), buffer, buffer + n);
            // The example sends only reads: 8 bytes each.
            while (pending.size() >= 8) {
                std::vector<std::uint8_t> request(pending.begin(), pending.begin() + 8);
                pending.erase(pending.begin(), pending.begin() + 8);
                Answer(request);
            }
        }
    }

    void Answer(const std::vector<std::uint8_t>& request) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Taken through the slave's own descriptor before any reply is sent, while the example
            // is waiting for its answer. Later requests do not overwrite it.
            if (requests_.empty()) ::tcgetattr(slave_, &line_);
            requests_.push_back(request);
        }
        std::vector<std::uint8_t> reply;
        // Byte 1 is the function code. 3 gets the registers, and every other code gets the coils.
        if (request[1] == 3) {
            // After the byte count 8 come the four registers, high byte first: 00D7 is 215, 01F7
            // is 503, 089D is 2205 and 0062 is 98.
            reply = {kAddress, 3, 8, 0x00, 0xD7, 0x01, 0xF7, 0x08, 0x9D, 0x00, 0x62};
        } else {
            // One data byte holds both coils, lowest bit first: bit 0 is set for the open door,
            // bit 1 is zero for clear smoke.
            reply = {kAddress, 1, 1, 0x01};
        }
        switch (behaviour_) {
            case Behaviour::kSilent:
                return;
            case Behaviour::kAnswer:
                reply = WithReferenceCrc(reply);
                break;
            case Behaviour::kBadCrc:
                reply = WithReferenceCrc(reply);
                // XOR with a value other than zero changes the byte for certain, so the checksum
                // cannot match, while the length stays right.
                reply.back() ^= 0x5A;
                break;
            case Behaviour::kException:
                // An exception sets the top bit of the function code, so 3 becomes 0x83, and
                // carries one code byte. With the CRC this makes the 5 bytes that the
                // ExceptionReply case expects.
                reply =
                    WithReferenceCrc({kAddress, static_cast<std::uint8_t>(request[1] | 0x80), 2});
                break;
        }
        // In two pieces, as a slow line delivers it.
        const std::size_t half = reply.size() / 2;
        (void)!::write(master_, reply.data(), half);
        ::poll(nullptr, 0, 5);
        (void)!::write(master_, reply.data() + half, reply.size() - half);
    }

    Behaviour behaviour_;
    int master_ = -1;
    int slave_ = -1;
    std::string path_;
    // Atomic because the destructor sets it while the serving thread reads it without the mutex.
    std::atomic<bool> stop_{false};
    // Started in the constructor's body, when the members declared below it, such as the mutex,
    // already exist.
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::vector<std::uint8_t>> requests_;
    termios line_{};
};

// A deployment of one meter at address 17, 19200 baud, 2 stop bits, even
// parity (EnumParity 2).
void WriteMeterConfig(const TempDir& dir) {
    // The limits are chosen to raise alarms with the slave's fixed values: 21.5 C is above the
    // HLimit of 20, and the open door takes its level from AlarmLevel 3.
    dir.Write("meter.json", R"({
      "name": "meter", "driver": "modbus-meter", "data_id": 7,
      "appSetting": {"addr": 17, "baud_rate": 19200, "stop_bit": 2, "parity": 2},
      "thresholdSetting": {
        "180100100001": {"HLimit": 20, "Threshold": 0.5},
        "180100200001": {"AlarmLevel": 3}
      }
    })");
}

TEST(PtyExample, PollsTheSlaveWithTheConfiguredLine) {
    PtySlave slave(Behaviour::kAnswer);
    ASSERT_TRUE(slave.ok()) << "openpty failed";
    TempDir dir;
    WriteMeterConfig(dir);

    // With a single device configured, --serial is given the bare path; the failure tests use the
    // form with the device's name in front.
    const ExampleRun run = RunExample({"--config", dir.path(), "--serial", slave.path(), "--rounds",
                                       "2", "--interval", "20", "--quiet"});

    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_THAT(run.output, HasSubstr("device meter: ModbusMeter, data_id 7, " + slave.path()));
    EXPECT_THAT(run.output, HasSubstr("values temperature=21.5 C humidity=50.3 % voltage=220.5 V "
                                      "current=0.98 A door=open smoke=clear"));
    EXPECT_THAT(run.output, HasSubstr("alarm raised 180200103001: temperature 21.5 above 20"));
    EXPECT_THAT(run.output, HasSubstr("alarm raised 180100200001: door open (level 3)"));
    EXPECT_THAT(run.output, HasSubstr("web: ai data_id=7 signal_id=180100100001 value=21.5"));
    // One round reads 13 bytes of registers and 6 of coils, 19 together, and each reply arrives in
    // two pieces, which makes 4 chunks. 8E2 stands for 8 data bits, even parity and 2 stop bits,
    // as configured.
    EXPECT_THAT(run.output, HasSubstr("ok: 2 requests, 19 bytes in 4 chunks (" + slave.path() +
                                      ", 19200 8E2)"));
    EXPECT_THAT(run.output, HasSubstr("summary: 2 rounds, 2 device rounds, 0 failed"));

    // Two rounds of: read registers 0-3, read coils 0-1, at slave 17.
    const std::vector<std::vector<std::uint8_t>> requests = slave.Requests();
    // Checked with ASSERT because the lines below index into the vector.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0], WithReferenceCrc({17, 3, 0, 0, 0, 4}));
    EXPECT_EQ(requests[1], WithReferenceCrc({17, 1, 0, 0, 0, 2}));
    EXPECT_EQ(requests[2], requests[0]);

    // These are the settings at the time of the first request, so they show what was on the line
    // when the example sent and not what was left after it closed.
    const termios line = slave.Line();
    EXPECT_EQ(cfgetospeed(&line), static_cast<speed_t>(B19200));
    EXPECT_EQ(line.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_TRUE(line.c_cflag & CSTOPB);
    // A pseudo-terminal drops PARENB; the rest of the parity setting stays:
    // parity checked on input, and not odd.
    EXPECT_TRUE(line.c_iflag & INPCK);
    EXPECT_FALSE(line.c_cflag & PARODD);
}

struct FailingSlave {
    const char* name;
    Behaviour behaviour;
    const char* failure;  // the round's failure line
    const char* detail;   // what else the output must show
};

void PrintTo(const FailingSlave& c, std::ostream* os) {
    *os << c.name;
}

class PtyExampleFailure : public ::testing::TestWithParam<FailingSlave> {};

// The slave misbehaves in both rounds. The expected summary shows that a failed round does not
// stop the run, and that the failure still reaches the exit status as 1.
TEST_P(PtyExampleFailure, FailsTheRoundAndTheRun) {
    PtySlave slave(GetParam().behaviour);
    ASSERT_TRUE(slave.ok()) << "openpty failed";
    TempDir dir;
    WriteMeterConfig(dir);

    // The interval of 0 and the short timeout keep the silent case quick: its two rounds wait
    // about 300 ms each.
    const ExampleRun run =
        RunExample({"--config", dir.path(), "--serial", "meter=" + slave.path(), "--rounds", "2",
                    "--interval", "0", "--timeout", "300", "--quiet"});

    EXPECT_EQ(run.exit_code, 1) << run.output;
    // The silent and exception cases expect just 1 request: the registers are asked for first, and
    // after that fails the coils are not requested in the same round.
    EXPECT_THAT(run.output, HasSubstr(GetParam().failure));
    EXPECT_THAT(run.output, HasSubstr(GetParam().detail));
    EXPECT_THAT(run.output, HasSubstr("summary: 2 rounds, 2 device rounds, 2 failed"));
}

// clang-format off
const FailingSlave kFailingSlaves[] = {
    {"Silent",         Behaviour::kSilent,
     "FAILED: no complete reply within 300 ms; 1 request, 0 bytes", "round 2/2"},
    {"DamagedCrc",     Behaviour::kBadCrc,
     "FAILED: the driver rejected a reply",                         "rejected reply to function 3"},
    {"ExceptionReply", Behaviour::kException,
     "FAILED: the driver rejected a reply; 1 request, 5 bytes",     "rejected reply to function 3"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Table, PtyExampleFailure, ::testing::ValuesIn(kFailingSlaves),
                         [](const ::testing::TestParamInfo<FailingSlave>& info) {
                             return info.param.name;
                         });

TEST(PtyExample, AMissingLineFailsAtOnce) {
    TempDir dir;
    WriteMeterConfig(dir);
    // The directory is new and holds only meter.json, so this path cannot exist.
    const std::string missing = dir.path() + "/no-such-tty";
    const ExampleRun run =
        RunExample({"--config", dir.path(), "--serial", missing, "--rounds", "1", "--quiet"});
    // The status is 1 and not 2: a path that cannot be opened counts as a failed round, not as a
    // bad argument.
    EXPECT_EQ(run.exit_code, 1) << run.output;
    EXPECT_THAT(run.output, HasSubstr("FAILED: cannot open " + missing + ": open " + missing +
                                      ": No such file or directory"));
}

}  // namespace
