/*
 * Checks the communication-status rule that Reset hands to the controller: value 0 while the
 * device counts as active, 1 when it does not. One test moves a serial device across the 30-second
 * limit on a settable clock. The other gives a socket device a connection and traffic in both
 * directions and still expects 1. Both read the result from the batch the mock controller
 * receives.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "ChannelDrivers.h"
#include "support/TestClock.h"

using testing::_;
using testing::AllOf;
using testing::ElementsAre;
using testing::Field;
using testing::Return;

namespace {

constexpr const char* kStatusId = "121230280010";
constexpr const char* kStatusLevel = R"({"121230280010":{"AlarmLevel":2}})";

// The communication-status rule of the first status signal, active or not.
testing::Matcher<const rule_value&> StatusRule(float value) {
    // Level 2 is the AlarmLevel in kStatusLevel, so a match also proves that the threshold setting
    // was taken.
    return AllOf(Field(&rule_value::type, 1), Field(&rule_value::signal_id, kStatusId),
                 Field(&rule_value::alarm_id, kStatusId), Field(&rule_value::level, 2),
                 Field(&rule_value::value, value), Field(&rule_value::index, 1));
}

TEST(CommStatus, SerialDeviceIsActiveFromConstructionAndFromProcess) {
    TestClock clock(TestClock::Time("2026-03-01 10:00:00.400"));
    auto c = MakeController();
    SerialDriver dev;  // stamped 10:00:00
    dev.Init(c, 5, ParseJson(std::string("{\"thresholdSetting\":") + kStatusLevel + "}"));

    testing::InSequence seq;
    EXPECT_CALL(*c, DoBatchCheckThreshold(5u, ElementsAre(StatusRule(0.0f))))
        .WillOnce(Return(true));
    EXPECT_CALL(*c, DoBatchCheckThreshold(5u, ElementsAre(StatusRule(1.0f))))
        .WillOnce(Return(true));
    EXPECT_CALL(*c, DoBatchCheckThreshold(5u, ElementsAre(StatusRule(0.0f))))
        .WillOnce(Return(true));

    dev.RefreshStatus();
    clock.Set("2026-03-01 10:00:29.999");
    dev.Reset();
    dev.RefreshStatus();
    // Reset judges the state, not RefreshStatus, which ran at 10:00:29.999: this batch must carry
    // 1. The construction stamp has no fraction; had it kept the .400, only 29.6 s would have
    // passed and the device would still be active.
    clock.Set("2026-03-01 10:00:30");
    dev.Reset();
    // A received chunk counts as activity again.
    dev.RefreshStatus();
    clock.Set("2026-03-01 10:00:45.500");
    // An empty chunk is enough. This stamp does keep its fraction: cut to 10:00:45 it would be 30
    // s old at 10:01:15 and give 1.
    dev.process(nullptr, 0);
    clock.Set("2026-03-01 10:01:15");  // 29.5 s later: 29 whole seconds
    dev.Reset();
}

TEST(CommStatus, SocketDeviceNeverCountsAsActive) {
    TestClock clock;
    auto c = MakeController();
    testing::NiceMock<SocketDriver> dev;
    dev.Init(c, 6, ParseJson(R"({"appSetting":{"ip":"h","port":1}})"));
    // A socket device takes its thresholds from a reload only.
    int ignored = 0;
    ASSERT_EQ(dev.DeviceIoControl(310, static_cast<const void*>(kStatusLevel),
                                  static_cast<int>(std::char_traits<char>::length(kStatusLevel)),
                                  nullptr, 0, ignored),
              0);

    ON_CALL(*c, StartSocket(_, _, _)).WillByDefault(Return(4));
    ON_CALL(dev, OnSocketData(_, _, _)).WillByDefault(Return(0));
    // WillOnce also fails the test if the second Reset sends another batch.
    EXPECT_CALL(*c, DoBatchCheckThreshold(6u, ElementsAre(StatusRule(1.0f))))
        .WillOnce(Return(true));

    dev.RefreshStatus();
    dev.OnConnected(4);
    unsigned char byte = 1;
    dev.process(4, &byte, 1);
    dev.SendSocketData(&byte, 1);
    EXPECT_TRUE(dev.last_send_time_.is_not_a_date_time());
    EXPECT_EQ(dev.Reset(), 1);
    // Unchanged state: the remembered rule is not queued again.
    EXPECT_EQ(dev.Reset(), 1);
    dev.socket_ = -1;
}

}  // namespace
