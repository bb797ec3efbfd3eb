// The two example drivers against their simulated equipment, with a mock
// controller: what a driver author's code must hand the device layer.
#include <ostream>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <json/json.h>

#include <HttpTool.h>
#include "support/ParseJson.h"
#include "support/MockController.h"
#include "support/ReferenceCrc.h"
#include "support/TestClock.h"

#include "ModbusMeter.h"
#include "ModbusSlaveSim.h"
#include "PowerSupply.h"
#include "PowerSupplySim.h"
#include "WebService.h"

namespace {

using ::testing::_;
using ::testing::AllOf;
using ::testing::DoAll;
using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::FloatEq;
using ::testing::HasSubstr;
using ::testing::Invoke;
using ::testing::NiceMock;
using ::testing::Return;
using ::testing::SaveArg;
using Bytes = std::vector<unsigned char>;

auto Analog(const char* id, float value) {
    return AllOf(Field(&rule_value::type, 0), Field(&rule_value::signal_id, id),
                 Field(&rule_value::value, FloatEq(value)));
}

auto Boolean(const char* id, int level, float value) {
    return AllOf(Field(&rule_value::type, 1), Field(&rule_value::signal_id, id),
                 Field(&rule_value::level, level), Field(&rule_value::value, FloatEq(value)));
}

// Wires a driver to equipment the way the example host does: every request
// the driver sends reaches the equipment, and its answer waits to be handed
// to process chunk by chunk.
class Wiring {
  public:
    explicit Wiring(example::Equipment& equipment) : equipment_(equipment) {}

    void Attach(NiceMock<MockController>& controller) {
        ON_CALL(controller, SendData(_, _, _, _))
            .WillByDefault(
                Invoke([this](unsigned, const unsigned char* data, unsigned length, int parity) {
                    parities.push_back(parity);
                    sent.emplace_back(data, data + length);
                    for (Bytes& chunk : equipment_.Receive(data, length)) pending.push_back(chunk);
                    return static_cast<int>(length);
                }));
    }

    // Hands the chunks waiting now (not those of requests sent meanwhile) to
    // the device; false when one was rejected.
    template <typename Device>
    bool Deliver(Device& device) {
        std::vector<Bytes> chunks;
        chunks.swap(pending);
        bool all = true;
        for (Bytes& chunk : chunks) {
            all = device.process(chunk.data(), static_cast<unsigned>(chunk.size())) && all;
        }
        return all;
    }

    std::vector<Bytes> sent;
    std::vector<int> parities;
    std::vector<Bytes> pending;

  private:
    example::Equipment& equipment_;
};

const char kMeterConfig[] = R"({
  "appSetting": {"addr": 1, "baud_rate": 9600, "parity": 2},
  "thresholdSetting": {
    "180100100001": {"HLimit": "30", "Threshold": "1"},
    "180100200001": {"AlarmLevel": 1},
    "121230280010": {"AlarmLevel": 1}
  }
})";

class MeterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        wiring_.Attach(*controller_);
        ASSERT_EQ(meter_->Init(controller_, 101, ParseJson(kMeterConfig)), 1);
    }

    // One round as the host runs it, up to (not including) Reset.
    bool Round() {
        meter_->RefreshStatus();
        bool ok = true;
        // Registers, then coils; more would be a fault of the driver.
        for (int i = 0; i < 2 && !wiring_.pending.empty(); ++i) ok = wiring_.Deliver(*meter_) && ok;
        EXPECT_TRUE(wiring_.pending.empty());
        return ok;
    }

    std::vector<rule_value> ResetAndTakeBatch() {
        std::vector<rule_value> batch;
        EXPECT_CALL(*controller_, DoBatchCheckThreshold(101, _))
            .WillOnce(DoAll(SaveArg<1>(&batch), Return(true)));
        meter_->Reset();
        ::testing::Mock::VerifyAndClearExpectations(controller_.get());
        return batch;
    }

    TestClock clock_;
    example::ModbusSlaveSim slave_{1};
    Wiring wiring_{slave_};
    std::shared_ptr<NiceMock<MockController>> controller_ =
        std::make_shared<NiceMock<MockController>>();
    std::shared_ptr<ModbusMeter> meter_ = std::make_shared<ModbusMeter>();
};

TEST_F(MeterTest, ReadsRegistersThenCoilsWithTheConfiguredParity) {
    EXPECT_TRUE(Round());
    ASSERT_EQ(wiring_.sent.size(), 2u);
    EXPECT_EQ(wiring_.sent[0], (Bytes{0x01, 0x03, 0x00, 0x00, 0x00, 0x04, 0x44, 0x09}));
    EXPECT_EQ(wiring_.sent[1], (Bytes{0x01, 0x01, 0x00, 0x00, 0x00, 0x02, 0xBD, 0xCB}));
    EXPECT_THAT(wiring_.parities, ElementsAre(2, 2));
}

TEST_F(MeterTest, EndsItsRoundOnceBothRepliesAreDecoded) {
    meter_->RefreshStatus();
    wiring_.Deliver(*meter_);
    EXPECT_TRUE(meter_->IsProcessing()) << "the coils are still to come";
    wiring_.Deliver(*meter_);
    EXPECT_FALSE(meter_->IsProcessing());
}

TEST_F(MeterTest, LogsTheDecodedValues) {
    EXPECT_CALL(*controller_, LogLine("values temperature=24 C humidity=45.2 % voltage=230.1 V "
                                      "current=1.25 A door=closed smoke=clear"));
    Round();
}

TEST_F(MeterTest, HandsEveryValueAndInputOverInTheBatch) {
    Round();
    EXPECT_THAT(ResetAndTakeBatch(),
                ElementsAre(Analog("180100100001", 24.0f), Analog("180100100002", 45.2f),
                            Analog("180100100003", 230.1f), Analog("180100100004", 1.25f),
                            Boolean("180100200001", 1, 0.0f), Boolean("121230280010", 1, 0.0f)));
}

TEST_F(MeterTest, TheNextBatchCarriesOnlyWhatChanged) {
    Round();
    ResetAndTakeBatch();
    Round();
    // Step two: every analog value moved and the door opened; the smoke
    // input has no AlarmLevel, so it queues nothing.
    EXPECT_THAT(ResetAndTakeBatch(),
                ElementsAre(Analog("180100100001", 27.0f), Analog("180100100002", 44.8f),
                            Analog("180100100003", 229.8f), Analog("180100100004", 1.31f),
                            Boolean("180100200001", 1, 1.0f)));
}

TEST_F(MeterTest, AnExceptionReplyFailsTheRoundAtOnce) {
    meter_->RefreshStatus();
    // Replace the registers reply with exception 2 (illegal address).
    wiring_.pending = {{0x01, 0x83, 0x02, 0xC0, 0xF1}};
    EXPECT_CALL(*controller_, LogLine(HasSubstr("rejected reply to function 3")));
    EXPECT_FALSE(wiring_.Deliver(*meter_));
    EXPECT_FALSE(meter_->IsProcessing());
    EXPECT_EQ(wiring_.sent.size(), 1u) << "no further request after a failure";
}

// The meter's error line names the fault of this reply, even with errno left
// from something earlier.
struct Rejection {
    const char* name;
    Bytes reply;  // to the registers request, without CRC
    bool break_crc;
    const char* logged;
};

Bytes RegistersFrom(unsigned char slave) {
    return {slave, 0x03, 0x08, 0x00, 0xF0, 0x01, 0xC4, 0x08, 0xFD, 0x00, 0x7D};
}

class MeterRejectionTest : public MeterTest, public ::testing::WithParamInterface<Rejection> {};

TEST_P(MeterRejectionTest, LogsWhatTheCheckFound) {
    const Rejection& r = GetParam();
    meter_->RefreshStatus();
    Bytes reply = WithReferenceCrc(r.reply);
    if (r.break_crc) reply.back() ^= 0x01;
    wiring_.pending = {reply};
    EXPECT_CALL(*controller_,
                LogLine(HasSubstr(std::string("rejected reply to function 3: ") + r.logged)));
    errno = EMBBADCRC;
    EXPECT_FALSE(wiring_.Deliver(*meter_));
    EXPECT_FALSE(meter_->IsProcessing());
}

// clang-format off
const Rejection kRejections[] = {
    {"Exception",        {0x01, 0x83, 0x02},             false, "exception 2 (err_ 112345680, errno 0)"},
    {"ExceptionCode12",  {0x01, 0x83, 0x0C},             false, "malformed exception reply"},
    {"OtherFunction",    {0x01, 0x84, 0x02},             false, "malformed exception reply"},
    {"ShortByteCount",   {0x01, 0x03, 0x02, 0x00, 0x01}, false, "length, function or quantity mismatch (err_ 112345691, errno 0)"},
    {"BadCrc",           RegistersFrom(1),               true,  "CRC mismatch (err_ 0, errno 112345690)"},
    {"BroadcastAddress", RegistersFrom(0),               false, "not from the slave asked (err_ 0, errno 112345695)"},
    {"AnotherSlave",     RegistersFrom(2),               false, "reply for another slave (err_ 0, errno 0)"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Table, MeterRejectionTest, ::testing::ValuesIn(kRejections),
                         [](const ::testing::TestParamInfo<Rejection>& info) {
                             return info.param.name;
                         });

// SPModbus does not count replies as activity; the meter stamps validated
// ones itself, which the communication-status rule of Reset reads.
TEST_F(MeterTest, AValidReplyCountsAsActivity) {
    Round();
    ResetAndTakeBatch();
    clock_.AdvanceSeconds(40);
    Round();
    for (const rule_value& r : ResetAndTakeBatch()) {
        EXPECT_NE(r.signal_id, "121230280010") << "the status rule must stay off (unchanged)";
    }
}

TEST_F(MeterTest, ASilentMeterRaisesTheCommunicationAlarm) {
    Round();
    ResetAndTakeBatch();
    clock_.AdvanceSeconds(40);
    meter_->RefreshStatus();
    wiring_.pending.clear();  // nothing comes back
    EXPECT_THAT(ResetAndTakeBatch(), ElementsAre(Boolean("121230280010", 1, 1.0f)));
}

TEST(MeterReports, ReachTheWebService) {
    example::WebService web;
    std::string error;
    ASSERT_TRUE(web.Start(error)) << error;
    web_port = web.Port();

    example::ModbusSlaveSim slave(1);
    Wiring wiring(slave);
    auto controller = std::make_shared<NiceMock<MockController>>();
    wiring.Attach(*controller);
    auto meter = std::make_shared<ModbusMeter>();
    // A data id of its own: uploads of other tests may still be on their way.
    ASSERT_EQ(meter->Init(controller, 555, ParseJson(kMeterConfig)), 1);
    meter->RefreshStatus();
    wiring.Deliver(*meter);
    wiring.Deliver(*meter);

    // Temperature has a Threshold criterion, the other values none; the
    // inputs report on their first reading.
    std::vector<std::string> seen;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (seen.size() < 3 && std::chrono::steady_clock::now() < until) {
        for (const auto& r : web.TakeReports()) {
            if (r.data_id == 555) seen.push_back(r.kind + " " + r.signal_id + " " + r.value);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_THAT(seen, ::testing::UnorderedElementsAre("ai 180100100001 24", "di 180100200001 ",
                                                      "di 180100200002 "));
}

const char kPsuConfig[] = R"({
  "appSetting": {"addr": 1, "version": 33},
  "thresholdSetting": { "190100200001": {"AlarmLevel": 2} }
})";

struct PsuReply {
    const char* name;
    std::string reply;  // what the line delivers after the request
    bool result;        // of the last process call
    std::size_t rules;  // queued for the batch (the state rule included)
};

void PrintTo(const PsuReply& c, std::ostream* os) {
    *os << c.name;
}

class PowerSupplyReply : public ::testing::TestWithParam<PsuReply> {};

std::string Frame(std::uint8_t adr, std::uint8_t rtn, std::vector<std::uint8_t> info) {
    return example::EncodePsuFrame({0x21, adr, 0x41, rtn, std::move(info)});
}

const std::vector<std::uint8_t> kInfo = {0x00, 0x14, 0xE6, 0x00, 0x78, 0x01, 0x36, 0x00};

TEST_P(PowerSupplyReply, DecidesTheRound) {
    auto controller = std::make_shared<NiceMock<MockController>>();
    auto psu = std::make_shared<PowerSupply>();
    ASSERT_EQ(psu->Init(controller, 102, ParseJson(kPsuConfig)), 1);
    Bytes request;
    ON_CALL(*controller, SendData(_, _, _, _))
        .WillByDefault(Invoke([&](unsigned, const unsigned char* data, unsigned length, int) {
            request.assign(data, data + length);
            return static_cast<int>(length);
        }));
    psu->RefreshStatus();
    EXPECT_EQ(std::string(request.begin(), request.end()), "~21014142E00201FD39\r");

    Bytes reply(GetParam().reply.begin(), GetParam().reply.end());
    EXPECT_EQ(psu->process(reply.data(), static_cast<unsigned>(reply.size())), GetParam().result);
    EXPECT_FALSE(psu->IsProcessing()) << "every reply ends the round";

    std::vector<rule_value> batch;
    if (GetParam().rules > 0) {
        EXPECT_CALL(*controller, DoBatchCheckThreshold(102, _))
            .WillOnce(DoAll(SaveArg<1>(&batch), Return(true)));
    } else {
        // An empty queue is not handed over at all.
        EXPECT_CALL(*controller, DoBatchCheckThreshold(_, _)).Times(0);
    }
    psu->Reset();
    EXPECT_EQ(batch.size(), GetParam().rules);
}

// clang-format off
const PsuReply kPsuReplies[] = {
    {"Accepted",        Frame(1, 0, kInfo),                    true,  4},
    // The protocol class rejects these quietly; the driver says false.
    {"DamagedChecksum", "~21014100F0100014E60078013600FA66\r", false, 0},
    {"ErrorReturnCode", Frame(1, 0x04, {}),                    false, 0},
    // These pass the protocol class; the driver itself refuses them.
    {"OtherAddress",    Frame(2, 0, kInfo),                    false, 0},
    {"ShortInfo",       Frame(1, 0, {0x00, 0x14, 0xE6}),       false, 0},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Table, PowerSupplyReply, ::testing::ValuesIn(kPsuReplies),
                         [](const ::testing::TestParamInfo<PsuReply>& info) {
                             return info.param.name;
                         });

TEST(PowerSupplyDriver, QueuesTheDecodedValues) {
    auto controller = std::make_shared<NiceMock<MockController>>();
    auto psu = std::make_shared<PowerSupply>();
    example::PowerSupplySim sim(1, 0x21);
    Wiring wiring(sim);
    wiring.Attach(*controller);
    ASSERT_EQ(psu->Init(controller, 102, ParseJson(kPsuConfig)), 1);
    EXPECT_CALL(*controller,
                LogLine("values voltage=53.5 V current=12 A temperature=31 C state=normal"));
    psu->RefreshStatus();
    EXPECT_TRUE(wiring.Deliver(*psu));

    std::vector<rule_value> batch;
    EXPECT_CALL(*controller, DoBatchCheckThreshold(102, _))
        .WillOnce(DoAll(SaveArg<1>(&batch), Return(true)));
    psu->Reset();
    EXPECT_THAT(batch,
                ElementsAre(Analog("190100100001", 53.5f), Analog("190100100002", 12.0f),
                            Analog("190100100003", 31.0f), Boolean("190100200001", 2, 0.0f)));
}

}  // namespace
