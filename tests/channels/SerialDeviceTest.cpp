/*
 * Runs a serial channel device against a mocked controller and a settable clock, covering
 * configuration, the poll round and the stall check. Init stores the controller and line settings,
 * RefreshStatus opens the port and starts a round, process stamps activity, and Reset ends the
 * round and closes the port. IsStalled compares the stamp with the clock during a round, so a
 * TestClock has to exist before the device, whose constructor already takes the time. The device
 * refers to the controller weakly, so a case that expects calls keeps its own shared pointer
 * alive.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <type_traits>

#include "ChannelDrivers.h"
#include "support/TestClock.h"

using testing::_;
using testing::InSequence;
using testing::Return;
using testing::StrictMock;

namespace {

using boost::posix_time::ptime;

TEST(SerialDevice, NewDeviceHasLineDefaultsAndStampOfConstruction) {
    // The .700 fraction is there to be lost: construction stamps 10:00:00, whereas process keeps
    // the fraction of the time it stamps.
    TestClock clock(TestClock::Time("2026-03-01 10:00:00.700"));
    SerialDriver dev;
    EXPECT_EQ(dev.processing_, 0u);
    EXPECT_EQ(dev.dev_addr_, 0);
    EXPECT_EQ(dev.rx_len_, 0u);
    EXPECT_TRUE(std::all_of(std::begin(dev.rx_buf_), std::end(dev.rx_buf_),
                            [](unsigned char b) { return b == 0; }));
    // Both std::begin above and sizeof here need rx_buf_ to be a real array member; with a pointer
    // the first would not compile and the second would give the pointer's size.
    EXPECT_EQ(sizeof(dev.rx_buf_), 4096u);
    EXPECT_FALSE(dev.stalled_);
    EXPECT_FALSE(dev.port_external_);
    EXPECT_EQ(dev.baud_rate_, 9600);
    EXPECT_EQ(dev.data_bits_, 8);
    EXPECT_EQ(dev.stop_bit_, 1);
    EXPECT_EQ(dev.parity_, 0);
    EXPECT_EQ(dev.aux_byte_, 0);
    // Whole seconds of the local clock, never the unset value.
    EXPECT_EQ(dev.last_send_time_, TestClock::Time("2026-03-01 10:00:00"));
}

TEST(SerialDevice, IdleDeviceIsNeitherProcessingNorStalled) {
    TestClock clock;
    SerialDriver dev;
    // An hour is far past the six-second limit, so the false results below come from no round
    // being active, not from a fresh stamp.
    clock.AdvanceSeconds(3600);
    EXPECT_FALSE(dev.IsProcessing());
    EXPECT_FALSE(dev.IsStalled());
    EXPECT_FALSE(dev.stalled_);
}

// "appSetting" holding the address alone, or something that is no address.
struct AddressCase {
    const char* app_setting;  // JSON text
    // The marker cannot clash with a real result, because stored addresses in this table lie
    // between 0 and 255.
    int expected_addr;        // -1: unchanged
};

class SerialAddressSetting : public testing::TestWithParam<AddressCase> {};

// Text is read up to the first character that is no digit, so " 12x" gives 12 and "abc" gives 0,
// while empty text leaves the address alone. Integers keep their low 8 bits: 300 - 256 = 44, -1
// becomes 255, and 2147483647 also ends in 255. Reals, booleans, arrays and null are passed over
// without an error.
TEST_P(SerialAddressSetting, SetsOnlyTheAddress) {
    SerialDriver dev;
    // Starting from 9 rather than the default 0 separates "left alone" from "set to 0", which is
    // what "abc" does.
    dev.dev_addr_ = 9;
    // The controller pointer is empty because reading the settings needs none. Init returns 1 even
    // when the value is no usable address.
    EXPECT_EQ(dev.Init({}, 4, WithAppSetting(GetParam().app_setting)), 1);
    const int expected = GetParam().expected_addr < 0 ? 9 : GetParam().expected_addr;
    EXPECT_EQ(dev.dev_addr_, expected);
    EXPECT_EQ(dev.baud_rate_, 9600);
    EXPECT_EQ(dev.data_bits_, 8);
    EXPECT_EQ(dev.stop_bit_, 1);
    EXPECT_EQ(dev.parity_, 0);
    EXPECT_EQ(dev.DataId(), 4u);
}

// clang-format off
const AddressCase kAddressCases[] = {
    {"\"7\"",      7},
    {"\"\"",       -1},
    {"\"abc\"",    0},
    {"\" 12x\"",   12},
    {"300",        44},
    {"-1",         255},
    {"7.0",        -1},
    {"true",       -1},
    {"[7]",        -1},
    {"null",       -1},
    // Above the signed 32-bit range the reader gives an unsigned integer.
    {"4294967295", -1},
    {"2147483647", 255},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Table, SerialAddressSetting, testing::ValuesIn(kAddressCases));

// "appSetting" as an object of line parameters.
struct LineCase {
    const char* app_setting;
    int addr;
    int baud;
    int stop;
    int parity;
};

class SerialLineSetting : public testing::TestWithParam<LineCase> {};

// A missing or null key keeps its default. Inside an object the conversion is looser than for a
// bare value: 12.9 is cut to 12 and true becomes 0, where a bare real or boolean is ignored. Only
// the address is narrowed to 8 bits, so parity -7 stays -7.
TEST_P(SerialLineSetting, ReadsEachGivenKey) {
    SerialDriver dev;
    dev.Init({}, 1, WithAppSetting(GetParam().app_setting));
    EXPECT_EQ(dev.dev_addr_, GetParam().addr);
    EXPECT_EQ(dev.baud_rate_, GetParam().baud);
    EXPECT_EQ(dev.stop_bit_, GetParam().stop);
    EXPECT_EQ(dev.parity_, GetParam().parity);
    // Stays 8 even in the row that offers "data_bits" and "databits"; neither key is read.
    EXPECT_EQ(dev.data_bits_, 8);
}

// clang-format off
const LineCase kLineCases[] = {
    {R"({"addr":"3","baud_rate":4800,"stop_bit":"2","parity":2})",             3,   4800,       2, 2},
    {R"({"baud_rate":"1200.5"})",                                              0,   1200,       1, 0},
    {R"({"baud_rate":true})",                                                  0,   0,          1, 0},
    {R"({"baud_rate":null,"addr":null,"stop_bit":null,"parity":null})",        0,   9600,       1, 0},
    {R"({"addr":300,"parity":-7})",                                            44,  9600,       1, -7},
    {R"({"addr":12.9,"stop_bit":"abc"})",                                      12,  9600,       0, 0},
    {R"({"data_bits":7,"databits":7})",                                        0,   9600,       1, 0},
    {"{}",                                                                     0,   9600,       1, 0},
    // Out of the range of int: saturated as on the 32-bit target, the
    // address keeping the low 8 bits of the saturated value.
    {R"({"addr":"4294967297","baud_rate":"4294967297","parity":-4294967297})", 255, 2147483647, 1, -2147483647 - 1},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Table, SerialLineSetting, testing::ValuesIn(kLineCases));

// Init stores the id and controller first, then reads addr, baud_rate, stop_bit and parity in that
// order, and applies the threshold settings last. The array under stop_bit throws, so 5 and 4800
// remain, parity keeps its default and no delay reaches the controller. A caller that catches the
// exception holds a partly configured device.
TEST(SerialDevice, InitStopsAtABadKeyKeepingWhatWasRead) {
    auto c = MakeController();
    SerialDriver dev;
    EXPECT_CALL(*c, SetAlarmBDelay(_, _, _)).Times(0);
    const Json::Value config = ParseJson(R"({"appSetting":{"addr":5,"baud_rate":4800,
        "stop_bit":[2],"parity":2},"thresholdSetting":{"A":{"BDelay":3}}})");
    EXPECT_THROW(dev.Init(c, 8, config), Json::LogicError);
    EXPECT_EQ(dev.DataId(), 8u);
    EXPECT_EQ(dev.controller_.lock(), c);
    EXPECT_EQ(dev.dev_addr_, 5);
    EXPECT_EQ(dev.baud_rate_, 4800);
    EXPECT_EQ(dev.stop_bit_, 1);
    EXPECT_EQ(dev.parity_, 0);
}

TEST(SerialDevice, InitRejectsConfigurationsTheReaderCannotTake) {
    SerialDriver dev;
    // Looking up a member by name is an error on a JSON array, so this throws before any setting
    // is read.
    EXPECT_THROW(dev.Init({}, 1, ParseJson("[1]")), Json::LogicError);
    // A signed integer below the 32-bit range fails its conversion.
    EXPECT_THROW(dev.Init({}, 1, WithAppSetting("-3000000000")), Json::LogicError);
    EXPECT_EQ(dev.dev_addr_, 0);
}

// Supplies a device already bound to a controller under id 21. Baud rate, stop bits and parity all
// differ from the defaults, so a call that carried a default instead of the configured value would
// not match.
class SerialWithController : public testing::Test {
  protected:
    void SetUp() override {
        dev.Init(c, 21, WithAppSetting(R"({"baud_rate":4800,"stop_bit":2,"parity":2})"));
    }
    // Declared before dev so that it is destroyed after it. NiceMock lets calls without an
    // expectation pass quietly with a zero result.
    std::shared_ptr<testing::NiceMock<MockController>> c = MakeController();
    SerialDriver dev;
    // Expectations on this array compare pointers, so a send has to hand on the caller's buffer
    // itself and not a copy.
    const unsigned char bytes[3] = {0x01, 0x03, 0x00};
};

TEST_F(SerialWithController, EverySendCarriesTheConfiguredParity) {
    // The two results, 3 and -4, show that the controller's answer comes back unchanged, negative
    // ones included.
    EXPECT_CALL(*c, SendData(21u, bytes, 3u, 2)).WillOnce(Return(3)).WillOnce(Return(-4));
    EXPECT_EQ(dev.SendData(bytes, 3), 3);
    EXPECT_EQ(dev.SendData(bytes, 3), -4);
}

TEST_F(SerialWithController, SendParityDataPassesItsOwnParityAndKeepsTheConfiguredOne) {
    EXPECT_CALL(*c, SendData(21u, bytes, 2u, PARITY_ODD)).WillOnce(Return(0));
    EXPECT_EQ(dev.SendParityData(bytes, 2, PARITY_ODD), 0);
    EXPECT_EQ(dev.parity_, 2);
    // A normal send after the special one shows that PARITY_ODD applied to that single call and
    // parity 2 is still in force.
    EXPECT_CALL(*c, SendData(21u, bytes, 3u, 2)).WillOnce(Return(1));
    EXPECT_EQ(dev.SendData(bytes, 3), 1);
}

// Parity numbers outside the named ones come from configuration like any
// other; cast to EnumParity they must arrive unchanged, not be undefined.
TEST_F(SerialWithController, SendParityDataCarriesAnyConfiguredParityNumber) {
    // With int as its fixed underlying type the enum can hold any int, so casting 9, -7 or
    // 2147483647 to it is well defined although no enumerator has to match.
    EXPECT_TRUE((std::is_same<std::underlying_type_t<EnumParity>, int>::value));
    for (const int parity : {9, -7, 2147483647}) {
        EXPECT_CALL(*c, SendData(21u, bytes, 1u, parity)).WillOnce(Return(parity));
        EXPECT_EQ(dev.SendParityData(bytes, 1, static_cast<EnumParity>(parity)), parity);
    }
    EXPECT_EQ(dev.parity_, 2);
}

TEST_F(SerialWithController, OpenPortTakesBaudDataAndStopBitsButNoParity) {
    // With parity 2 and stop bits 2, a parity in the stop-bit slot would
    // still match; 7 data bits tell the slots apart.
    dev.data_bits_ = 7;
    // The data bits were set on the member because the configuration keys leave them at 8. The
    // expected order is baud rate, data bits, stop bits: 4800, 7, 2.
    EXPECT_CALL(*c, OpenPort(21u, 4800, 7, 2)).WillOnce(Return(-1));
    EXPECT_EQ(dev.OpenPort(), -1);
    EXPECT_CALL(*c, ClosePort(21u)).WillOnce(Return(6));
    EXPECT_EQ(dev.ClosePort(), 6);
}

TEST_F(SerialWithController, EveryRefreshOpensThePortAndStartsARound) {
    // Two opens for two refreshes without a Reset between them: RefreshStatus does not check
    // whether a round is already running.
    EXPECT_CALL(*c, OpenPort(21u, 4800, 8, 2)).Times(2).WillRepeatedly(Return(0));
    dev.rx_len_ = 17;
    // Kept to show that starting a round does not renew the stamp. Stall time therefore counts
    // from the last activity or from construction, not from the start of the round.
    const ptime stamp = dev.last_send_time_;
    EXPECT_EQ(dev.RefreshStatus(), 1);
    dev.rx_len_ = 5;
    EXPECT_EQ(dev.RefreshStatus(), 1);
    EXPECT_TRUE(dev.IsProcessing());
    EXPECT_EQ(dev.rx_len_, 0u);
    EXPECT_EQ(dev.last_send_time_, stamp);
    EXPECT_FALSE(dev.stalled_);
}

TEST_F(SerialWithController, ResetEndsTheRoundAndClosesThePort) {
    // Two closes are expected because the second Reset, on a device that is already idle, closes
    // the port again.
    EXPECT_CALL(*c, ClosePort(21u)).Times(2).WillRepeatedly(Return(0));
    dev.RefreshStatus();
    dev.rx_len_ = 9;
    // Set by hand, since no time passes here that would make IsStalled raise it.
    dev.stalled_ = true;
    EXPECT_EQ(dev.Reset(), 1);
    EXPECT_FALSE(dev.IsProcessing());
    EXPECT_FALSE(dev.stalled_);
    EXPECT_EQ(dev.rx_len_, 0u);
    // Also on an idle device.
    EXPECT_EQ(dev.Reset(), 1);
}

TEST_F(SerialWithController, ExternalPortIsNeitherOpenedNorClosed) {
    // With an external port both port calls are skipped, yet the round is still started and ended,
    // so IsProcessing follows the round and not the port.
    dev.port_external_ = true;
    EXPECT_CALL(*c, OpenPort(_, _, _, _)).Times(0);
    EXPECT_CALL(*c, ClosePort(_)).Times(0);
    EXPECT_EQ(dev.RefreshStatus(), 1);
    EXPECT_TRUE(dev.IsProcessing());
    EXPECT_EQ(dev.Reset(), 1);
    EXPECT_FALSE(dev.IsProcessing());
}

// The serial round end hands over the queued rules through the base device,
// whether or not the port is its own.
class SerialResetRunsBase : public testing::TestWithParam<bool> {};

TEST_P(SerialResetRunsBase, QueuedRulesReachTheController) {
    auto c = MakeController();
    SerialDriver dev;
    // A null configuration is accepted and leaves the line defaults in place.
    dev.Init(c, 2, Json::Value());
    dev.port_external_ = GetParam();
    rule_value rule;
    rule.signal_id = "AI01";
    dev.ruleValueVec.push_back(rule);
    // Reset has to pass the queue on while the rule is still in it and empty it afterwards, or the
    // next Reset would hand over the same rule again.
    EXPECT_CALL(*c, DoBatchCheckThreshold(2u, testing::SizeIs(1))).WillOnce(Return(true));
    dev.RefreshStatus();
    EXPECT_EQ(dev.Reset(), 1);
    EXPECT_TRUE(dev.ruleValueVec.empty());
}

INSTANTIATE_TEST_SUITE_P(PortOwnership, SerialResetRunsBase, testing::Bool());

// With no controller the forwarded calls give 0, which RefreshStatus and Reset do not treat as
// failure: both return 1 and the processing state changes as usual.
TEST(SerialDevice, WithoutControllerTheRoundStillRuns) {
    SerialDriver dev;
    const unsigned char b = 1;
    EXPECT_EQ(dev.Init({}, 3, Json::Value()), 1);
    EXPECT_EQ(dev.RefreshStatus(), 1);
    EXPECT_TRUE(dev.IsProcessing());
    EXPECT_EQ(dev.SendData(&b, 1), 0);
    EXPECT_EQ(dev.SendParityData(&b, 1, PARITY_EVEN), 0);
    EXPECT_EQ(dev.OpenPort(), 0);
    EXPECT_EQ(dev.ClosePort(), 0);
    EXPECT_EQ(dev.Reset(), 1);
    EXPECT_FALSE(dev.IsProcessing());
}

TEST(SerialDevice, ExpiredControllerGetsNoCalls) {
    auto c = MakeController();
    SerialDriver dev;
    dev.Init(c, 3, Json::Value());
    // The device holds no strong reference, so this destroys the controller; from here on each
    // call has to find it gone and fall back to 0.
    c.reset();
    const unsigned char b = 1;
    EXPECT_EQ(dev.SendData(&b, 1), 0);
    EXPECT_EQ(dev.OpenPort(), 0);
    EXPECT_EQ(dev.RefreshStatus(), 1);
    EXPECT_EQ(dev.Reset(), 1);
}

TEST(SerialDevice, ConstructionAndDestructionMakeNoControllerCall) {
    // StrictMock turns any unexpected call into a failure, and the inner scope ends while the
    // controller is still alive, so a close made by the destructor would be caught.
    auto c = std::make_shared<StrictMock<MockController>>();
    {
        SerialDriver dev;
        dev.Init(c, 3, Json::Value());
        // Makes the device look busy at destruction; even then the port is not closed, since
        // ending a round is left to Reset.
        dev.processing_ = 1;
    }
}

TEST(SerialDevice, ProcessOnlyStampsTheActivityWithMicroseconds) {
    TestClock clock;
    SerialDriver dev;
    dev.processing_ = 1;
    dev.rx_len_ = 4;
    dev.rx_buf_[0] = 0x5A;
    unsigned char chunk[2] = {1, 2};
    clock.Set("2026-03-01 10:00:07.250");
    // The two bytes in chunk are not stored: the buffer and its length stay as they were. Keeping
    // received data is up to a derived driver.
    EXPECT_TRUE(dev.process(chunk, 2));
    EXPECT_EQ(dev.last_send_time_, TestClock::Time("2026-03-01 10:00:07.250"));
    clock.Set("2026-03-01 10:00:08.500");
    // Null data with length 0 counts as activity too and moves the stamp, which later cases use to
    // renew it.
    EXPECT_TRUE(dev.process(nullptr, 0));
    EXPECT_EQ(dev.last_send_time_, TestClock::Time("2026-03-01 10:00:08.500"));
    EXPECT_EQ(dev.rx_len_, 4u);
    EXPECT_EQ(dev.rx_buf_[0], 0x5A);
    EXPECT_EQ(dev.processing_, 1u);
}

// Stall test against a stamp at .900 of a second: whole seconds on the
// second clock undercount the real gap by up to a second.
struct StallCase {
    const char* reading;
    bool stalled;
};

class SerialStallBoundary : public testing::TestWithParam<StallCase> {};

// The clock is cut to whole seconds but the stamp keeps its fraction. At 11.999 the clock counts
// as 11, and 11 - 5.9 = 5.1 gives 5 whole seconds, so no stall, although 6.099 have passed. At 12
// the gap is 6.1, which gives 6 and a stall. Cutting the stamp as well would report it at 11
// already.
TEST_P(SerialStallBoundary, SixWholeSecondsOnTheSecondClock) {
    TestClock clock(TestClock::Time("2026-03-01 10:00:00"));
    SerialDriver dev;
    // A round must be running, as IsStalled is false on an idle device however old the stamp is.
    dev.RefreshStatus();
    clock.Set("2026-03-01 10:00:05.900");
    dev.process(nullptr, 0);
    clock.Set(GetParam().reading);
    EXPECT_EQ(dev.IsStalled(), GetParam().stalled);
    // IsStalled is more than a query: when it finds a stall it also raises stalled_.
    EXPECT_EQ(dev.stalled_, GetParam().stalled);
}

INSTANTIATE_TEST_SUITE_P(Table, SerialStallBoundary,
                         testing::Values(StallCase{"2026-03-01 10:00:05.950", false},
                                         StallCase{"2026-03-01 10:00:11", false},
                                         StallCase{"2026-03-01 10:00:11.999", false},
                                         StallCase{"2026-03-01 10:00:12", true},
                                         StallCase{"2026-03-01 10:05:00", true}));

TEST(SerialDevice, RoundStartedLongAfterTheLastActivityIsStalledAtOnce) {
    TestClock clock;
    SerialDriver dev;
    // The stamp still dates from construction, so the gap is exactly six seconds; the limit itself
    // already counts as stalled.
    clock.AdvanceSeconds(6);
    dev.RefreshStatus();
    EXPECT_TRUE(dev.IsStalled());
}

TEST(SerialDevice, ClockSetBackReportsNoStallUntilSixSecondsPastTheStamp) {
    TestClock clock(TestClock::Time("2026-03-01 10:00:30"));
    SerialDriver dev;
    dev.RefreshStatus();
    // The reading now lies before the stamp, so the gap is negative and below the limit. It stays
    // so until the clock passes 10:00:30 again; 35 gives 5 seconds, 36 gives 6.
    clock.Set("2026-03-01 09:00:00");
    EXPECT_FALSE(dev.IsStalled());
    clock.Set("2026-03-01 10:00:35");
    EXPECT_FALSE(dev.IsStalled());
    clock.Set("2026-03-01 10:00:36");
    EXPECT_TRUE(dev.IsStalled());
}

TEST(SerialDevice, StallMarkStaysUntilReset) {
    TestClock clock;
    SerialDriver dev;
    dev.RefreshStatus();
    clock.AdvanceSeconds(6);
    EXPECT_TRUE(dev.IsStalled());
    clock.AdvanceSeconds(1);
    // Renews the stamp, so IsStalled turns false while stalled_ stays set. The return value tells
    // the present state, the member remembers that a stall happened, and neither process nor a new
    // round clears it.
    dev.process(nullptr, 0);
    EXPECT_FALSE(dev.IsStalled());
    EXPECT_TRUE(dev.stalled_);
    dev.RefreshStatus();
    EXPECT_TRUE(dev.stalled_);
    dev.Reset();
    EXPECT_FALSE(dev.stalled_);
}

// A driver may put anything in the stamp: one never set is older than any
// limit, one at plus infinity lies ahead of every reading.
struct SpecialStampCase {
    boost::date_time::special_values stamp;
    bool stalled;
};

class SerialSpecialStamp : public testing::TestWithParam<SpecialStampCase> {};

TEST_P(SerialSpecialStamp, CountsAsOldOrAhead) {
    TestClock clock;
    SerialDriver dev;
    dev.RefreshStatus();
    // Assigned after the round has started. Subtracting a special value yields a special duration,
    // not a number of seconds, so these stamps cannot be judged by the ordinary count.
    dev.last_send_time_ = ptime(GetParam().stamp);
    EXPECT_EQ(dev.IsStalled(), GetParam().stalled);
}

INSTANTIATE_TEST_SUITE_P(Table, SerialSpecialStamp,
                         testing::Values(SpecialStampCase{boost::posix_time::not_a_date_time, true},
                                         SpecialStampCase{boost::posix_time::neg_infin, true},
                                         SpecialStampCase{boost::posix_time::pos_infin, false}));

// The base settings: once directly, once more through the virtual table
// when the class keeps the base InitSetting.
constexpr const char* kDelayConfig =
    R"({"appSetting":{"SaveInterval":60},"thresholdSetting":{"S1":{"BDelay":"4","EDelay":5}}})";

TEST(SerialDevice, BaseSettingsReachTheControllerTwiceInOrder) {
    auto c = MakeController();
    SerialDriver dev;
    {
        // The sequence demands begin, end, begin, end: one full pass of the base settings must
        // finish before the next starts. The text "4" arrives as 4.0.
        InSequence seq;
        for (int pass = 0; pass < 2; ++pass) {
            EXPECT_CALL(*c, SetAlarmBDelay(6u, "S1", 4.0f));
            EXPECT_CALL(*c, SetAlarmEDelay(6u, "S1", 5.0f));
        }
    }
    EXPECT_EQ(dev.Init(c, 6, ParseJson(kDelayConfig)), 1);
    EXPECT_EQ(dev.save_interval_, 60);
}

// Here InitSetting is overridden, so only the direct pass over the base settings remains and each
// delay is set once. Init returns whatever the override returns, in this case 5.
TEST(SerialDevice, OverriddenInitSettingGetsBaseSettingsOnceAndGivesTheResult) {
    auto c = MakeController();
    SerialOwnSettings dev;
    EXPECT_CALL(*c, SetAlarmBDelay(6u, "S1", 4.0f)).Times(1);
    EXPECT_CALL(*c, SetAlarmEDelay(6u, "S1", 5.0f)).Times(1);
    EXPECT_EQ(dev.Init(c, 6, ParseJson(kDelayConfig)), 5);
    EXPECT_EQ(dev.own_setting_calls, 1);
    EXPECT_EQ(dev.save_interval_, 60);
}

TEST(SerialDevice, InitThroughInitVReachesTheSerialInit) {
    auto c = MakeController();
    SerialDriver parent;
    parent.Init(c, 1, Json::Value());
    SerialOwnSettings child;
    // The result 5 comes from the overridden InitSetting and the address 9 from the serial
    // parsing, so the call went through the serial Init and not just the base one.
    EXPECT_EQ(child.InitV(&parent, 40, WithAppSetting("\"9\"")), 5);
    EXPECT_EQ(child.dev_addr_, 9);
    EXPECT_EQ(child.DataId(), 40u);
}

// RefreshStatus and Reset use the serial device's own port functions without virtual dispatch. A
// driver that overrides OpenPort or ClosePort therefore does not change what a round does, and the
// controller still gets both calls.
TEST(SerialDevice, RoundOperationsIgnoreDriverPortOverrides) {
    auto c = MakeController();
    SerialPortOverride dev;
    dev.Init(c, 11, Json::Value());
    EXPECT_CALL(*c, OpenPort(11u, 9600, 8, 1)).WillOnce(Return(0));
    EXPECT_CALL(*c, ClosePort(11u)).WillOnce(Return(0));
    EXPECT_EQ(dev.RefreshStatus(), 1);
    EXPECT_EQ(dev.Reset(), 1);
    EXPECT_EQ(dev.open_calls, 0);
    EXPECT_EQ(dev.close_calls, 0);
    // Called by themselves, the overrides do run.
    EXPECT_EQ(dev.OpenPort(), 70);
    EXPECT_EQ(dev.ClosePort(), 71);
}

}  // namespace
