/*
 * Checks how the protocol's receiver turns chunks of bytes into a decoded reply, a rejection or a
 * reset. Text goes in through TestPMBus::Feed, and the tests then read the hook counters, the
 * receive length, the round flag, the decoded bytes, standard output and the mock controller's
 * calls. The first table covers framing, CHKSUM, RTN, the length check and overflow; later tests
 * look at single decoded pairs, at bytes kept from before a reply and at the clock. A device
 * carries a partial frame and old decoded bytes over to the next chunk, so each test builds its
 * own.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "PMBusTestDriver.h"
#include "support/TestClock.h"
#include "support/TestDevices.h"

using testing::_;
using testing::HasSubstr;

namespace {

// Reads as ver 20, adr 01, cid1 40, rtn 00, LENGTH C004, INFO 1234, CHKSUM FCD8. The low 12 bits
// of LENGTH count the 4 INFO characters, and its top digit C brings the digit sum 12 + 4 to a
// multiple of 16. The codes of the 16 text characters add up to 0x328, and 0x10000 - 0x328 =
// 0xFCD8. The definition must stay above kLogCases, which copies it during static initialisation.
const std::string kReply = "~20014000C0041234FCD8\r";

// Differs from kReply in RTN alone, with LENGTH and CHKSUM still correct, so a rejection can come
// from nothing but the RTN value.
std::string RtnReply(std::uint8_t rtn) {
    return Reply(0x40, rtn, {0x12, 0x34});
}

// ---------------------------------------------------------------------------
// The receiver's outcomes, one row per situation.

struct RxCase {
    // Becomes part of the gtest name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    std::string name;
    // Fed in order to one device; where the text is split is part of the situation.
    std::vector<std::string> chunks;
    std::vector<bool> results;  // of each process call
    int data_calls;
    int error_calls;
    int reset_calls;
    std::uint32_t processing_after;  // the round is in progress before the first chunk
    // Characters still held for an unfinished frame; 0 means that nothing waits.
    std::uint32_t rx_len_after;
    std::string out;  // what reaches standard output
    bool out_exact;   // else `out` is a part of it
};

// gtest finds this by argument-dependent lookup and prints the row's name in failures instead of a
// dump of the struct's bytes.
void PrintTo(const RxCase& c, std::ostream* os) {
    *os << c.name;
}

// Accepted means one call of the data hook, the round still in progress, an empty receive buffer
// and nothing printed.
RxCase Accepted(std::string name, std::vector<std::string> chunks) {
    // The size has to be read before `chunks` is moved from in the return statement.
    std::vector<bool> results(chunks.size(), true);
    return {std::move(name), std::move(chunks), results, 1, 0, 0, 1, 0, "", true};
}

// A mismatch ends the round without calling a hook, yet process still returns true. The message
// ends in four received:expected pairs of character codes in hex: "fcd8" sent where "FCD8" is
// computed starts with 66:46.
RxCase ChecksumMismatch(std::string name, std::vector<std::string> chunks, std::string message) {
    std::vector<bool> results(chunks.size(), true);
    return {std::move(name),
            std::move(chunks),
            results,
            0,
            0,
            0,
            0,
            0,
            "PMBusProtocol checksum mismatch " + message + "\n",
            true};
}

// Runs the base class's error handling, as use_base_error is left at true. The expected line has
// no newline at its end, so whatever is printed next continues it.
RxCase ErrorRtn(std::string name, std::uint8_t rtn) {
    return {std::move(name),
            {RtnReply(rtn)},
            {true},
            0,
            1,
            0,
            0,
            0,
            "ProtocolDebug:PMBusProtocol process error ",
            true};
}

// No hook runs and the round goes on; `rx_len` is what the receiver keeps for the next chunk.
RxCase Waiting(std::string name, std::vector<std::string> chunks, std::uint32_t rx_len) {
    std::vector<bool> results(chunks.size(), true);
    return {std::move(name), std::move(chunks), results, 0, 0, 0, 1, rx_len, "", true};
}

// The results come from the caller because they depend on the chunk that overflows: a first piece
// that is too long returns false, while a later piece returns true although the same reset
// follows.
RxCase Overflow(std::string name, std::vector<std::string> chunks, std::vector<bool> results) {
    return {std::move(name),
            std::move(chunks),
            std::move(results),
            0,
            0,
            1,
            0,
            0,
            "PMBusProtocol buffer overflow\n",
            false};
}

// A well-formed reply split so that its first chunk holds 100 characters and
// its second, padded after the CR, exactly `second` bytes.
std::vector<std::string> HundredPlus(std::size_t second) {
    // 44 INFO bytes give 2 * 44 + 18 = 106 characters, so the CR is the sixth character of the
    // tail and `second` must be at least 6 to keep it. 100 + 8092 = 8192 fits; with 8093 the chunk
    // overflows even though the frame itself ends at 106, because the padding counts too.
    const std::string frame = Reply(0x40, 0x00, std::vector<std::uint8_t>(44, 0xAA));
    std::string tail = frame.substr(100);
    tail.resize(second, 'z');
    return {frame.substr(0, 100), tail};
}

// A text of fewer than six characters waits even when it ends in CR. In the Collapsed rows further
// CRs bring the count to six, as 5 + 1, 4 + 2 and 2 + 4, and the frame is judged with the run of
// CRs counted as one, hence the totals 5, 4 and 2. Rows named Noise put bytes ahead of the "~",
// which are skipped and take no room in the buffer.
std::vector<RxCase> Cases() {
    // With the "~" in front this makes 8192 characters, the most that is stored; one more
    // overflows.
    const std::string ones8191(8191, '1');
    // clang-format off
    return {
        Accepted("WholeReply", {kReply}),
        Accepted("NoiseBeforeStart", {std::string("zz\r\x00\xFF", 5) + kReply}),
        Accepted("NoiseChunkAlone", {"abc\r12", kReply}),
        Accepted("SecondFrameInChunkIsLost", {kReply + RtnReply(0x02)}),
        Accepted("CrCrInOneChunk", {kReply + "\r"}),
        Accepted("CrAfterJudgedFrame", {kReply, "\r"}),
        Accepted("TildeInsideLaterChunkIsPlain", {"~2001", "4000C0041234FCD8\r~2001"}),
        Accepted("BytesAfterCrDropped", {"~2001", "4000C0041234FCD8\r" + std::string(8000, 'q')}),
        ChecksumMismatch("LowerCaseChecksum", {"~20014000C0041234fcd8\r"}, "total:22, first:7e last:d 66:46 63:43 64:44 38:38"),
        ChecksumMismatch("WrongChecksum", {"~20014000C0041234FCD9\r"}, "total:22, first:7e last:d 46:46 43:43 44:44 39:38"),
        Waiting("FourCharsWait", {"~12\r"}, 4),
        Waiting("FiveCharsWait", {"~123\r"}, 5),
        Waiting("NoCrWaits", {"~20014000C0041234FCD8"}, 21),
        Waiting("NothingWithoutStart", {"20014000C0041234FCD8\r"}, 0),
        // Collapsed to 5: nothing summed, so "0000" is expected while the
        // first character compared is the "~".
        ChecksumMismatch("FiveCharsCollapsed", {"~123\r", "\r"}, "total:5, first:7e last:d 7e:30 31:30 32:30 33:30"),
        // Collapsed below 5: rejected without a comparison; positions before
        // the text print as 0.
        ChecksumMismatch("FourCharsCollapsed", {"~12\r", "\r", "\r"}, "total:4, first:7e last:d 0:30 7e:30 31:30 32:30"),
        ChecksumMismatch("TwoCharsCollapsed", {"~\r", "\r", "\r", "\r", "\r"}, "total:2, first:7e last:d 0:30 0:30 0:30 7e:30"),
        // Nothing summed, 0 expected; the header left by construction passes.
        Accepted("SixCharsPass", {"~0000\r"}),
        ChecksumMismatch("SixCharsWrong", {"~0001\r"}, "total:6, first:7e last:d 30:30 30:30 30:30 31:30"),
        ErrorRtn("Rtn01", 0x01),
        ErrorRtn("Rtn02", 0x02),
        ErrorRtn("Rtn06", 0x06),
        ErrorRtn("RtnE0", 0xE0),
        ErrorRtn("RtnE5", 0xE5),
        ErrorRtn("RtnEF", 0xEF),
        Accepted("Rtn00", {RtnReply(0x00)}),
        Accepted("Rtn07", {RtnReply(0x07)}),
        Accepted("Rtn80", {RtnReply(0x80)}),
        Accepted("RtnDF", {RtnReply(0xDF)}),
        Accepted("RtnF0", {RtnReply(0xF0)}),
        {"LengthCheckMismatch", {WithChecksum("20014000E0041234")}, {true}, 0, 0, 0, 0, 0, "PMBusProtocol checksum mismatch2\n", true},
        Accepted("LenidNotCompared", {WithChecksum("20014000C004123456")}),
        Accepted("HundredPlus8092Fits", HundredPlus(8092)),
        Overflow("HundredPlus8093Overflows", HundredPlus(8093), {true, true}),
        Waiting("FirstPiece8192Stored", {"~" + ones8191}, 8192),
        Waiting("NoiseNotCounted", {std::string(9000, 'x') + "~" + ones8191}, 8192),
        Waiting("FullThenEmptyChunk", {"~" + ones8191, ""}, 8192),
        Overflow("FirstPiece8193Overflows", {"~" + ones8191 + "1"}, {false}),
        Overflow("FirstPiece8193BeforeCr", {"~" + ones8191 + "1\r"}, {false}),
        Overflow("FullThenOneMore", {"~" + ones8191, "\r"}, {true, true}),
    };
    // clang-format on
}

class PMBusReceive : public testing::TestWithParam<RxCase> {};

// Feeds a row's chunks to one device and compares the end state, so a row sees the combined effect
// of its chunks except for `results`, which is checked chunk by chunk.
TEST_P(PMBusReceive, Outcome) {
    const RxCase& c = GetParam();
    // A row with the wrong number of results would otherwise fail later as if the receiver were at
    // fault.
    ASSERT_EQ(c.chunks.size(), c.results.size());
    TestPMBus dev;
    // Set by hand in place of starting a round, so that a rejection shows as a drop to 0.
    dev.processing_ = 1;

    testing::internal::CaptureStdout();
    std::vector<bool> results;
    for (const std::string& chunk : c.chunks) results.push_back(dev.Feed(chunk));
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(results, c.results);
    EXPECT_EQ(dev.data_calls, c.data_calls);
    EXPECT_EQ(dev.error_calls, c.error_calls);
    EXPECT_EQ(dev.reset_calls, c.reset_calls);
    EXPECT_EQ(dev.processing_, c.processing_after);
    EXPECT_EQ(dev.rx_len_, c.rx_len_after);
    // The overflow rows look for their line inside the output, which leaves room for what the
    // reset itself may print.
    if (c.out_exact) {
        EXPECT_EQ(out, c.out);
    } else {
        EXPECT_THAT(out, HasSubstr(c.out));
    }
    // The hook stores the receive length it sees, starting from 0xFFFFFFFF. A 0 here proves that
    // the buffer was emptied before the hook ran, not after it returned.
    if (c.data_calls) {
        EXPECT_EQ(dev.rx_len_at_data, 0u);
    }
    if (c.error_calls) {
        EXPECT_EQ(dev.rx_len_at_error, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, PMBusReceive, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<RxCase>& i) { return i.param.name; });

// ---------------------------------------------------------------------------
// Decoded contents.

void ExpectWorkedReply(const TestPMBus& dev) {
    // Positions 0 to 3 hold ver, adr, cid1 and rtn, 4 and 5 the length, and INFO starts at 6 with
    // the CHKSUM bytes right behind it.
    const std::uint8_t head[] = {0x20, 0x01, 0x40, 0x00};
    EXPECT_TRUE(std::equal(head, head + 4, dev.frame_buf_));
    // The frame carries C004; the check digit C is gone from the decoded value and 4 is left.
    EXPECT_EQ(dev.DecodedLenid(), 4u);
    const std::uint8_t tail[] = {0x12, 0x34, 0xFC, 0xD8};
    EXPECT_TRUE(std::equal(tail, tail + 4, dev.frame_buf_ + 6));
}

TEST(PMBusDecode, WorkedReply) {
    TestPMBus dev;
    dev.processing_ = 1;
    // False differs from the true of a waiting or rejected chunk, so the result below can only be
    // the hook's.
    dev.data_result = false;
    EXPECT_FALSE(dev.Feed(kReply));  // the driver's result
    EXPECT_EQ(dev.data_calls, 1);
    ExpectWorkedReply(dev);
    EXPECT_EQ(dev.data_, dev.frame_buf_);
    EXPECT_EQ(dev.rx_len_, 0u);
    // A hook that returns false does not end the round; the flag is still what the test set.
    EXPECT_EQ(dev.processing_, 1u);
    // LENID in host byte order on this little-endian target.
    EXPECT_EQ(dev.frame_buf_[4], 0x04);
    EXPECT_EQ(dev.frame_buf_[5], 0x00);
}

// Tries each way to cut the 22 characters into two or three pieces, with a new device for each.
// The cuts run from 1 to 21, so the first piece holds at least the "~" and the last at least the
// CR.
TEST(PMBusDecode, SplitAtEveryOffset) {
    for (std::size_t a = 1; a < kReply.size(); ++a) {
        for (std::size_t b = a; b < kReply.size(); ++b) {
            TestPMBus dev;
            dev.processing_ = 1;
            EXPECT_TRUE(dev.Feed(kReply.substr(0, a)));
            // Equal cuts mean two pieces; an empty middle chunk is left out.
            if (b > a) {
                EXPECT_TRUE(dev.Feed(kReply.substr(a, b - a)));
            }
            // Nothing may be delivered before the CR has arrived.
            ASSERT_EQ(dev.data_calls + dev.error_calls, 0) << a << "," << b;
            dev.data_result = false;
            EXPECT_FALSE(dev.Feed(kReply.substr(b)));
            ASSERT_EQ(dev.data_calls, 1) << a << "," << b;
            ExpectWorkedReply(dev);
        }
    }
}

TEST(PMBusDecode, TwoFramesInOneChunkYieldTheFirst) {
    TestPMBus dev;
    // The second reply has cid1 0x41 and other INFO, so the head check in ExpectWorkedReply would
    // fail if it were decoded over the first.
    dev.Feed(kReply + Reply(0x41, 0x00, {0x56}));
    EXPECT_EQ(dev.data_calls, 1);
    ExpectWorkedReply(dev);
    // And nothing of the second waits for more bytes.
    EXPECT_EQ(dev.rx_len_, 0u);
}

TEST(PMBusDecode, PositionsBeyondTheReplyKeepTheirBytes) {
    TestPMBus dev;
    std::fill(std::begin(dev.frame_buf_), std::end(dev.frame_buf_), 0x5A);
    dev.Feed(kReply);
    ExpectWorkedReply(dev);
    // The 20 hex digits between "~" and CR fill positions 0 to 9, which makes 10 the first one
    // that must keep its filler.
    EXPECT_EQ(dev.frame_buf_[10], 0x5A);
    EXPECT_EQ(dev.frame_buf_[4095], 0x5A);
}

// An odd number of characters between "~" and CR: the last pair is the last
// CHKSUM digit with the CR, which converts as that one digit.
TEST(PMBusDecode, OddTextLastPairIsOneDigit) {
    TestPMBus dev;
    std::fill(std::begin(dev.frame_buf_), std::end(dev.frame_buf_), 0x5A);
    // Here the CHKSUM is FD0C, so the pairs run 20 01 40 00 C0 04 12 3F D0 and then "C" with the
    // CR, which gives 0x0C at position 9. LENID still says 4 for three INFO characters, and the
    // reply is accepted all the same.
    const std::string frame = WithChecksum("20014000C004123");
    ASSERT_EQ(frame.size(), 21u);
    dev.Feed(frame);
    ASSERT_EQ(dev.data_calls, 1);
    const char last = frame[frame.size() - 2];
    EXPECT_EQ(dev.frame_buf_[9], std::stoi(std::string(1, last), nullptr, 16));
    EXPECT_EQ(dev.frame_buf_[10], 0x5A);
}

// The largest reply the buffer holds decodes to its last pair and no further.
TEST(PMBusDecode, LargestStoredReply) {
    TestPMBus dev;
    std::fill(std::begin(dev.frame_buf_), std::end(dev.frame_buf_), 0x5A);
    std::string text = "20014000C004";
    // 12 header digits, 2 * 4087 INFO digits, 4 CHKSUM digits, "~" and CR make 8192. The 8190
    // digits decode to 4095 bytes, so INFO ends at position 4092, CHKSUM takes 4093 and 4094, and
    // 4095 stays untouched.
    for (int i = 0; i < 4087; ++i) text += "7E";
    const std::string frame = WithChecksum(text);
    ASSERT_EQ(frame.size(), 8192u);
    EXPECT_TRUE(dev.Feed(frame));
    ASSERT_EQ(dev.data_calls, 1);
    EXPECT_EQ(dev.DecodedLenid(), 4u);
    EXPECT_EQ(dev.frame_buf_[6], 0x7E);
    EXPECT_EQ(dev.frame_buf_[4092], 0x7E);
    const std::string chk = frame.substr(8187, 4);
    EXPECT_EQ(dev.frame_buf_[4093], std::stoi(chk.substr(0, 2), nullptr, 16));
    EXPECT_EQ(dev.frame_buf_[4094], std::stoi(chk.substr(2, 2), nullptr, 16));
    EXPECT_EQ(dev.frame_buf_[4095], 0x5A);
}

// One INFO pair converted as sscanf("%2x") from its first character; only the
// CHKSUM is held to upper case.
struct PairCase {
    const char* pair;
    // The low eight bits of the conversion: "-1" gives 0xFF. Conversion stops at the first
    // character that is no digit, so "1G" keeps its 1 while "G1" yields 0.
    std::uint8_t expected;
};

class PMBusPair : public testing::TestWithParam<PairCase> {};

TEST_P(PMBusPair, Converts) {
    TestPMBus dev;
    // WithChecksum sums whatever characters the pair has, so odd ones still pass CHKSUM and reach
    // the conversion. The pair lands at position 6 and the "7E" behind it at 7, which shows that a
    // pair reading ahead does not shift its neighbour.
    dev.Feed(WithChecksum(std::string("20014000C004") + GetParam().pair + "7E"));
    ASSERT_EQ(dev.data_calls, 1);
    EXPECT_EQ(dev.frame_buf_[6], GetParam().expected) << '"' << GetParam().pair << '"';
    EXPECT_EQ(dev.frame_buf_[7], 0x7E);
}

// clang-format off
const PairCase kPairCases[] = {
    {"ab",  0xAB},
    {"  ",  0x00},
    {"1G",  0x01},
    {"G1",  0x00},
    {"-1",  0xFF},
    {"+F",  0x0F},
    {"0x",  0x00},
    // A leading blank reads on into the next pair.
    {" 5",  0x57},
    {"\t7", 0x77},
    {"5 ",  0x05},
    // Next to the digits in the code table.
    {"9:",  0x09},
    {"/1",  0x00},
    {"@1",  0x00},
    {"`1",  0x00},
    {"Fg",  0x0F},
    {"fG",  0x0F},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Table, PMBusPair, testing::ValuesIn(kPairCases));

// A short text that passes CHKSUM decodes two bytes; the header checks act on
// what positions 2 to 5 already held.
struct StaleCase {
    const char* name;
    // In the order cid1, rtn, then the two LENGTH bytes, high byte first as on the wire.
    std::uint8_t header[4];  // positions 2 to 5 before the reply
    int data_calls;
    int error_calls;
    std::uint32_t processing_after;
};

class PMBusStaleHeader : public testing::TestWithParam<StaleCase> {};

TEST_P(PMBusStaleHeader, ChecksActOnKeptPositions) {
    const StaleCase& c = GetParam();
    TestPMBus dev;
    dev.processing_ = 1;
    // Filler that the reply's two decoded bytes must replace with 0.
    dev.frame_buf_[0] = 0x99;
    dev.frame_buf_[1] = 0x99;
    std::copy(c.header, c.header + 4, dev.frame_buf_ + 2);
    testing::internal::CaptureStdout();
    // There is no text to sum, so the expected CHKSUM is 0000. Its two bytes go to positions 0 and
    // 1, and RTN and LENGTH are then read from the header copied in above: C0 04 passes the length
    // check, 00 04 fails it.
    EXPECT_TRUE(dev.Feed("~0000\r"));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(dev.data_calls, c.data_calls);
    EXPECT_EQ(dev.error_calls, c.error_calls);
    EXPECT_EQ(dev.processing_, c.processing_after);
    EXPECT_EQ(dev.frame_buf_[0], 0x00);
    EXPECT_EQ(dev.frame_buf_[1], 0x00);
    EXPECT_EQ(dev.frame_buf_[2], c.header[0]);
}

// clang-format off
const StaleCase kStaleCases[] = {
    {"Accepted",    {0x41, 0x00, 0xC0, 0x04}, 1, 0, 1},
    {"ErrorRtn",    {0x41, 0x02, 0xE0, 0x02}, 0, 1, 0},
    {"LengthCheck", {0x41, 0x00, 0x00, 0x04}, 0, 0, 0},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Table, PMBusStaleHeader, testing::ValuesIn(kStaleCases),
                         [](const testing::TestParamInfo<StaleCase>& i) {
                             return std::string(i.param.name);
                         });

// ---------------------------------------------------------------------------
// Driver hooks, logging and the round.

TEST(PMBusHooks, ErrorHookResultIsTheResult) {
    TestPMBus dev;
    // Replaces the base handling with a plain false, so the result can be followed from the hook
    // out to Feed.
    dev.use_base_error = false;
    dev.error_result = false;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(dev.Feed(RtnReply(0xE5)));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(dev.error_calls, 1);
    EXPECT_EQ(dev.data_calls, 0);
}

TEST(PMBusHooks, OverflowResetGoesThroughTheDriver) {
    auto c = MakeController();
    TestPMBus dev;
    dev.Init(c, 3, Json::Value());
    dev.RefreshStatus();
    // Shows that the reset reaches the base class and, through it, the controller with this
    // device's id.
    EXPECT_CALL(*c, ClosePort(3u)).Times(1);
    testing::internal::CaptureStdout();
    // 8193 characters in a first piece, one more than fits, hence the false.
    EXPECT_FALSE(dev.Feed("~" + std::string(8192, '0')));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(dev.reset_calls, 1);
    EXPECT_FALSE(dev.IsProcessing());
}

TEST(PMBusHooks, NullChunkIsEmpty) {
    TestPMBus dev;
    dev.Feed("~2001");
    // Called directly because Feed passes a null pointer with length 0. A count of 50 beside a
    // null pointer must neither be read nor added to the 5 characters held.
    EXPECT_TRUE(dev.process(nullptr, 50));
    EXPECT_EQ(dev.rx_len_, 5u);
    TestPMBus idle;
    EXPECT_TRUE(idle.process(nullptr, 50));
    EXPECT_EQ(idle.rx_len_, 0u);
}

TEST(PMBusHooks, RefreshStatusDropsAFrameInProgress) {
    TestPMBus dev;
    dev.Feed("~2001");
    dev.RefreshStatus();
    // Without its "~" the rest of the frame counts as noise, so nothing is decoded or kept.
    dev.Feed("4000C0041234FCD8\r");
    EXPECT_EQ(dev.data_calls, 0);
    EXPECT_EQ(dev.rx_len_, 0u);
}

TEST(PMBusHooks, EveryChunkIsActivity) {
    TestClock clock(TestClock::Time("2026-03-01 10:00:00"));
    TestPMBus dev;
    for (const std::string& chunk : {std::string("noise"), std::string(), std::string("~2001")}) {
        // Moving the clock before each chunk makes a time stamp left from the previous one show
        // up. Noise and an empty chunk count as much as the start of a frame.
        clock.Advance(boost::posix_time::milliseconds(1500));
        dev.Feed(chunk);
        EXPECT_EQ(dev.last_send_time_, clock.MicrosecLocal());
    }
}

struct LogCase {
    const char* name;
    std::string frame;
    // Must match the whole line; cid1 and cid2 appear in decimal, so 0x41 and 0xE5 read 65 and
    // 229.
    const char* line;  // nullptr: nothing logged
};

class PMBusLog : public testing::TestWithParam<LogCase> {};

TEST_P(PMBusLog, ReachesTheControllerLog) {
    auto c = MakeController();
    TestPMBus dev;
    dev.Init(c, 7, Json::Value());
    if (GetParam().line) {
        // With an expectation on LogLine, a call with other text fails the test as well.
        EXPECT_CALL(*c, LogLine(std::string(GetParam().line))).Times(1);
    } else {
        EXPECT_CALL(*c, LogLine(_)).Times(0);
    }
    testing::internal::CaptureStdout();
    dev.Feed(GetParam().frame);
    testing::internal::GetCapturedStdout();
}

// clang-format off
const LogCase kLogCases[] = {
    {"LengthCheck",      WithChecksum("20014000E0041234"), "ProtocolDebug:PMBusProtocol data_id:7 cid1:64 cid2:0 lchecksum mismatch"},
    {"ErrorRtn",         Reply(0x41, 0xE5, {}),            "ProtocolDebug:PMBusProtocol process error data_id:7 cid1:65 cid2:229"},
    {"Accepted",         kReply,                           nullptr},
    {"ChecksumMismatch", "~20014000C0041234fcd8\r",        nullptr},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Table, PMBusLog, testing::ValuesIn(kLogCases),
                         [](const testing::TestParamInfo<LogCase>& i) {
                             return std::string(i.param.name);
                         });

TEST(PMBusLogNoController, RejectionsTakeTheSamePath) {
    for (bool expired : {false, true}) {
        TestPMBus dev;
        // `c` ends with this block, so the second pass feeds its frames after the test has let go
        // of the controller, while the first had none from the start.
        if (expired) {
            auto c = MakeController();
            dev.Init(c, 7, Json::Value());
        }
        dev.processing_ = 1;
        testing::internal::CaptureStdout();
        EXPECT_TRUE(dev.Feed(RtnReply(0x02)));
        EXPECT_TRUE(dev.Feed(WithChecksum("20014000E0041234")));
        const std::string out = testing::internal::GetCapturedStdout();
        // The RTN message has no newline, so the length check's message continues on the same
        // line.
        EXPECT_EQ(out,
                  "ProtocolDebug:PMBusProtocol process error PMBusProtocol checksum mismatch2\n");
        // The length mismatch is rejected without the error hook; the one call belongs to RTN
        // 0x02.
        EXPECT_EQ(dev.error_calls, 1);
        EXPECT_EQ(dev.processing_, 0u);
        EXPECT_EQ(dev.rx_len_, 0u);
    }
}

// The communication-status alarm at round end judges the last received chunk.
TEST(PMBusRound, RepliesCountAsActivityForTheStatusAlarm) {
    for (bool replied : {false, true}) {
        TestClock clock(TestClock::Time("2026-03-01 10:00:00"));
        auto c = MakeController();
        TestPMBus dev;
        Json::Value config;
        config["thresholdSetting"]["121230280010"]["AlarmLevel"] = 2;
        dev.Init(c, 4, config);
        dev.RefreshStatus();

        clock.AdvanceSeconds(40);
        // With the reply, 5 seconds of silence lie before Reset; without it, 45 seconds have
        // passed since RefreshStatus. The alarm value is expected to be 0 in the first case and 1
        // in the second.
        if (replied) dev.Feed(kReply);
        clock.AdvanceSeconds(5);

        std::vector<rule_value> batch;
        EXPECT_CALL(*c, DoBatchCheckThreshold(4u, _))
            .WillOnce([&](unsigned, const std::vector<rule_value>& rules) {
                // Copied so that the rules can be checked after Reset has returned.
                batch = rules;
                return true;
            });
        testing::internal::CaptureStdout();
        dev.Reset();
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(batch.size(), 1u);
        EXPECT_EQ(batch[0].signal_id, "121230280010");
        EXPECT_EQ(batch[0].value, replied ? 0.0f : 1.0f);
    }
}

}  // namespace
