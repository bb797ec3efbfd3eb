// The README's smallest driver, compiled and run through one round: a reply
// that arrives keeps the communication-status rule out of alarm.
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <json/json.h>

#include "support/MockController.h"
#include "support/ReferenceCrc.h"
#include "support/TestClock.h"

#include "TinyMeter.h"

namespace {

using ::testing::_;
using ::testing::AllOf;
using ::testing::DoAll;
using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::FloatEq;
using ::testing::Invoke;
using ::testing::NiceMock;
using ::testing::Return;
using ::testing::SaveArg;
using Bytes = std::vector<unsigned char>;

auto Rule(int type, const char* id, float value) {
    return AllOf(Field(&rule_value::type, type), Field(&rule_value::signal_id, id),
                 Field(&rule_value::value, FloatEq(value)));
}

class TinyMeterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ON_CALL(*controller_, SendData(_, _, _, _))
            .WillByDefault(
                Invoke([this](unsigned, const unsigned char* data, unsigned length, int) {
                    sent_.emplace_back(data, data + length);
                    return static_cast<int>(length);
                }));
        Json::Value config;
        config["appSetting"]["addr"] = 1;
        config["thresholdSetting"]["121230280010"]["AlarmLevel"] = 1;
        ASSERT_EQ(meter_->Init(controller_, 301, config), 1);
    }

    // One round in which the meter answers reply (CRC appended), up to Reset.
    std::vector<rule_value> RoundAnswering(const Bytes& reply) {
        meter_->RefreshStatus();
        Bytes frame = WithReferenceCrc(reply);
        meter_->process(frame.data(), static_cast<unsigned>(frame.size()));
        std::vector<rule_value> batch;
        EXPECT_CALL(*controller_, DoBatchCheckThreshold(301, _))
            .WillOnce(DoAll(SaveArg<1>(&batch), Return(true)));
        meter_->Reset();
        ::testing::Mock::VerifyAndClearExpectations(controller_.get());
        return batch;
    }

    // Before the meter: its construction stamps the line activity.
    TestClock clock_;
    std::shared_ptr<NiceMock<MockController>> controller_ =
        std::make_shared<NiceMock<MockController>>();
    std::shared_ptr<TinyMeter> meter_ = std::make_shared<TinyMeter>();
    std::vector<Bytes> sent_;
};

TEST_F(TinyMeterTest, AnAnsweredRoundLeavesTheStatusRuleOutOfAlarm) {
    // Long past the 30 seconds since the line was last active, so only the
    // reply of this round can keep the status rule off.
    clock_.AdvanceSeconds(40);
    const std::vector<rule_value> batch =
        RoundAnswering({0x01, 0x03, 0x04, 0x00, 0xF5, 0x01, 0xC2});

    EXPECT_EQ(sent_, (std::vector<Bytes>{WithReferenceCrc({0x01, 0x03, 0x00, 0x00, 0x00, 0x02})}));
    EXPECT_FALSE(meter_->IsProcessing()) << "the driver ends its round itself";
    EXPECT_THAT(batch, ElementsAre(Rule(0, "180100100001", 24.5f), Rule(0, "180100100002", 45.0f),
                                   Rule(1, "121230280010", 0.0f)));
}

TEST_F(TinyMeterTest, ARejectedReplyLetsTheStatusAlarmRise) {
    clock_.AdvanceSeconds(40);
    // Exception 2: nothing validated, so nothing stamped.
    EXPECT_THAT(RoundAnswering({0x01, 0x83, 0x02}), ElementsAre(Rule(1, "121230280010", 1.0f)));
    EXPECT_FALSE(meter_->IsProcessing());
}

}  // namespace
