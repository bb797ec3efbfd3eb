// A Modbus device through whole polling rounds with the mock controller:
// open, request, reply in chunks, rules queued from on_data, round end with
// the batch and the communication-status rule.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ModbusKit.h"
#include "support/TestClock.h"

namespace {

using mbtest::Bytes;
using mbtest::Line;
using mbtest::TestModbus;
using testing::_;
using testing::DoAll;
using testing::Return;
using testing::SaveArg;

const char kStatusSignal[] = "121230280010";

class PollingRoundTest : public testing::Test {
  protected:
    void SetUp() override {
        dev = std::make_shared<TestModbus>();
        Json::Value config;
        config["appSetting"]["addr"] = 5;
        config["appSetting"]["baud_rate"] = "19200";
        config["appSetting"]["parity"] = 2;
        config["thresholdSetting"][kStatusSignal]["AlarmLevel"] = 3;
        ASSERT_EQ(dev->Init(line.controller, 7, config), 1);

        // The driver turns every register into a threshold rule.
        dev->on_data_action = [](TestModbus& d, int kind, int count) {
            if (kind != 1) return;
            for (int i = 0; i < count; ++i) {
                const float value = d.tab_registers_[i];
                d.CheckThreshold("0101010010" + std::to_string(10 + i), "register", value, i);
            }
        };
    }

    // One round: open, ask four registers, feed the reply in three chunks,
    // and end the round. Returns the batch the controller received.
    std::vector<rule_value> Round() {
        std::vector<rule_value> batch;
        EXPECT_CALL(*line.controller, OpenPort(7u, 19200, 8, 1)).WillOnce(Return(1));
        EXPECT_CALL(*line.controller, ClosePort(7u)).WillOnce(Return(1));
        EXPECT_CALL(*line.controller, DoBatchCheckThreshold(7u, _))
            .WillOnce(DoAll(SaveArg<1>(&batch), Return(true)));

        EXPECT_EQ(dev->RefreshStatus(), 1);
        EXPECT_TRUE(dev->IsProcessing());
        EXPECT_EQ(dev->modbus_read_registers(0x10, 4), line.result);
        EXPECT_EQ(line.parities.back(), 2);
        const Bytes reply = slave.Answer(line.Last());
        EXPECT_EQ(reply.size(), 13u);
        EXPECT_TRUE(dev->Feed(Bytes(reply.begin(), reply.begin() + 2)));
        EXPECT_TRUE(dev->Feed(Bytes(reply.begin() + 2, reply.begin() + 9)));
        EXPECT_EQ(dev->data_calls.size(), rounds) << "on_data before the last byte";
        EXPECT_TRUE(dev->Feed(Bytes(reply.begin() + 9, reply.end())));
        ++rounds;
        EXPECT_EQ(dev->data_calls.size(), rounds);
        // Replies do not end the round; only Reset does.
        EXPECT_TRUE(dev->IsProcessing());

        EXPECT_EQ(dev->Reset(), 1);
        EXPECT_FALSE(dev->IsProcessing());
        EXPECT_TRUE(dev->ruleValueVec.empty());
        testing::Mock::VerifyAndClearExpectations(line.controller.get());
        return batch;
    }

    TestClock clock;  // before the device: its activity stamp is this time
    Line line;
    mbtest::SlaveSim slave{5};
    std::shared_ptr<TestModbus> dev;
    std::size_t rounds = 0;
};

TEST_F(PollingRoundTest, RegistersBecomeRulesAndTheRoundEndsWithTheBatch) {
    const boost::posix_time::ptime constructed = dev->last_send_time_;
    clock.AdvanceSeconds(10);

    const std::vector<rule_value> batch = Round();
    ASSERT_EQ(batch.size(), 5u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(batch[i].type, 0);
        EXPECT_EQ(batch[i].signal_id, "0101010010" + std::to_string(10 + i));
        EXPECT_EQ(batch[i].value, static_cast<float>(slave.Reg(0x10 + i)));
        EXPECT_EQ(batch[i].index, i);
    }
    // Communication status: 10 s since the last activity, no alarm.
    EXPECT_EQ(batch[4].type, 1);
    EXPECT_EQ(batch[4].signal_id, kStatusSignal);
    EXPECT_EQ(batch[4].level, 3);
    EXPECT_EQ(batch[4].value, 0.0f);
    // Modbus replies are no activity.
    EXPECT_EQ(dev->last_send_time_, constructed);
}

TEST_F(PollingRoundTest, RepliesAloneDoNotKeepTheLineAlive) {
    clock.AdvanceSeconds(10);
    Round();

    // 31 s after construction: the status alarm comes on although every
    // request was answered; the unchanged registers are not queued again.
    clock.AdvanceSeconds(21);
    const std::vector<rule_value> batch = Round();
    ASSERT_EQ(batch.size(), 1u);
    EXPECT_EQ(batch[0].signal_id, kStatusSignal);
    EXPECT_EQ(batch[0].value, 1.0f);
}

TEST_F(PollingRoundTest, AnsweredRoundStillStallsWithoutActivity) {
    EXPECT_EQ(dev->RefreshStatus(), 1);
    dev->modbus_read_registers(0x10, 1);
    clock.AdvanceSeconds(5);
    EXPECT_TRUE(dev->Feed(slave.Answer(line.Last())));
    EXPECT_FALSE(dev->IsStalled());
    clock.AdvanceSeconds(1);
    EXPECT_TRUE(dev->IsStalled());
}

}  // namespace
