/*
 * Follows threshold rules from the calls that produce them to the controller. A producer appends a
 * rule_value to ruleValueVec unless check_cache_ already holds the same value under the rule's
 * key. Reset then adds a status rule for each status id whose level in alarm_levels_ is not zero,
 * with a value that depends on the age of last_send_time_, hands the whole queue to
 * DoBatchCheckThreshold and empties it. The memory outlives the queue, so an unchanged value stays
 * held back across Resets. Tests that depend on the time keep a TestClock in scope while Reset
 * runs.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "support/TestClock.h"
#include "support/TestDevices.h"

using testing::_;
using testing::AllOf;
using testing::ElementsAre;
using testing::Field;
using testing::FloatEq;
using testing::Matcher;
using testing::Return;

namespace {

// The status id that Reset queues first. It serves as both signal id and alarm id, so at level 2
// its key is 2_121230280010121230280010_1.
const char kStatus1[] = "121230280010";
const char kStatusDetail[] = "设备智能口通信状态告警";
const char kStatusDesc[] = "通信异常";

// The field names make a mismatch say which member differs. The value matcher lets NaN equal NaN,
// which a plain float comparison would not.
Matcher<const rule_value&> IsRule(int type, const std::string& signal_id, const std::string& desc,
                                  float value, int level, const std::string& alarm_id,
                                  const std::string& detail, int index) {
    return AllOf(Field("type", &rule_value::type, type),
                 Field("signal_id", &rule_value::signal_id, signal_id),
                 Field("desc", &rule_value::desc, desc),
                 Field("value", &rule_value::value, testing::NanSensitiveFloatEq(value)),
                 Field("level", &rule_value::level, level),
                 Field("alarm_id", &rule_value::alarm_id, alarm_id),
                 Field("detail", &rule_value::detail, detail),
                 Field("index", &rule_value::index, index));
}

// Status rules differ from one another in id, value and level alone; type 1, index 1 and both
// texts are fixed.
Matcher<const rule_value&> IsStatusRule(const std::string& id, float value, int level) {
    return IsRule(1, id, kStatusDesc, value, level, id, kStatusDetail, 1);
}

class RulesTest : public testing::Test {
  protected:
    // The id 17 comes back in the lines Reset writes and in the controller calls that the tests
    // expect.
    void SetUp() override { dev.Init(controller, 17, Json::Value()); }

    // Runs Reset with standard output captured; the result must be 1.
    std::string ResetOutput() {
        testing::internal::CaptureStdout();
        int result = 0;
        try {
            result = dev.Reset();
        } catch (...) {
            // The capture must be closed before the exception goes on: gtest allows one at a time,
            // and the next CaptureStdout would abort the run.
            testing::internal::GetCapturedStdout();
            throw;
        }
        EXPECT_EQ(result, 1);
        return testing::internal::GetCapturedStdout();
    }

    // Records what the batch call receives.
    void ExpectBatch(bool result = true) {
        // WillOnce also makes the call a duty: the test fails if the batch is not handed over
        // exactly once.
        EXPECT_CALL(*controller, DoBatchCheckThreshold(17u, _))
            .WillOnce([this, result](unsigned, const std::vector<rule_value>& rules) {
                // The copy has to be taken during the call, because Reset empties the queue
                // afterwards.
                batch = rules;
                // Comparing addresses shows whether the controller gets the device's own queue or
                // a copy of it.
                batch_was_queue = &rules == &dev.ruleValueVec;
                return result;
            });
    }

    // A NiceMock accepts calls without an expectation silently, so a test that forbids a call must
    // say so with Times(0). This is the lasting owner; the device holds a weak reference.
    std::shared_ptr<testing::NiceMock<MockController>> controller = MakeController();
    TestVDevice dev;
    std::vector<rule_value> batch;
    bool batch_was_queue = false;
};

// An analog rule has type 0, level 0 and empty alarm id and detail. A boolean rule has type 1 and
// carries its state as 1 or 0. Negative levels and indexes are kept as given.
TEST_F(RulesTest, ProducersFillEveryField) {
    dev.CheckThreshold("AI01", "temperature", 21.5f, -3);
    dev.CheckThresholdBool(2, "SIG", "ALM", "detail", "desc", true, 65535);
    dev.CheckThresholdBool(-4, "SIG", "ALM", "", "", false, 0);
    EXPECT_THAT(dev.ruleValueVec,
                ElementsAre(IsRule(0, "AI01", "temperature", 21.5f, 0, "", "", -3),
                            IsRule(1, "SIG", "desc", 1.0f, 2, "ALM", "detail", 65535),
                            IsRule(1, "SIG", "", 0.0f, -4, "ALM", "", 0)));
}

// The queue function makes one producer call; key and value are the single memory entry it must
// leave.
struct KeyCase {
    const char* name;
    std::function<void(TQRVDevice&)> queue;
    std::string key;
    float value;
};

// gtest prints a failing parameter with this operator; without it the struct would appear as raw
// bytes.
std::ostream& operator<<(std::ostream& os, const KeyCase& c) {
    return os << c.name;
}

class RuleKeyTest : public RulesTest, public testing::WithParamInterface<KeyCase> {};

TEST_P(RuleKeyTest, RemembersValueUnderKey) {
    GetParam().queue(dev);
    // Comparing the whole map also rules out extra entries. An analog key is signal, '_' and
    // index, as in AI01_2. A boolean key is level, '_', signal directly followed by alarm id, '_'
    // and index, as in -1_SX_65535.
    EXPECT_EQ(dev.check_cache_, (std::map<std::string, float>{{GetParam().key, GetParam().value}}));
}

// clang-format off
const KeyCase kKeyCases[] = {
    {"analog",                 [](TQRVDevice& d) { d.CheckThreshold("AI01", "x", 1.5f, 2); },
     "AI01_2",                       1.5f},
    {"analog_zero_index",      [](TQRVDevice& d) { d.CheckThreshold("A", "", 3.0f, 0); },
     "A_0",                          3.0f},
    {"analog_negative_index",  [](TQRVDevice& d) { d.CheckThreshold("A", "", 3.0f, -3); },
     "A_-3",                         3.0f},
    {"boolean",                [](TQRVDevice& d) { d.CheckThresholdBool(2, kStatus1, kStatus1, "d", "e", true, 1); },
     "2_121230280010121230280010_1", 1.0f},
    {"boolean_negative_level", [](TQRVDevice& d) { d.CheckThresholdBool(-1, "S", "X", "", "", false, 65535); },
     "-1_SX_65535",                  0.0f},
    {"boolean_empty_ids",      [](TQRVDevice& d) { d.CheckThresholdBool(0, "", "", "", "", true, 0); },
     "0__0",                         1.0f},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Table, RuleKeyTest, testing::ValuesIn(kKeyCases),
                         [](const testing::TestParamInfo<KeyCase>& info) {
                             // gtest builds the test name from this text, so it must be unique in
                             // the table and hold just letters, digits and underscores.
                             return std::string(info.param.name);
                         });

// One CheckThreshold call; the signal is AI throughout, so the index alone decides which key a
// step uses.
struct Step {
    const char* desc;
    float value;
    int index;
};

// The first step of a case meets an empty memory, so it is queued whatever its value.
struct DedupCase {
    const char* name;
    std::vector<Step> steps;
    std::vector<float> queued;  // values queued, in order
};

std::ostream& operator<<(std::ostream& os, const DedupCase& c) {
    return os << c.name;
}

class DedupTest : public RulesTest, public testing::WithParamInterface<DedupCase> {};

TEST_P(DedupTest, QueuesOnlyChangedValues) {
    // The description is passed on but is not part of the key or the comparison, so a step that
    // changes nothing else queues no rule.
    for (const Step& s : GetParam().steps) dev.CheckThreshold("AI", s.desc, s.value, s.index);
    std::vector<Matcher<const rule_value&>> expected;
    for (float v : GetParam().queued) {
        // The matcher tolerates a few units in the last place, so 1.0 and its next float would
        // match each other. The tiny_difference case therefore rests on the number of queued
        // rules: two, not one.
        expected.push_back(Field(&rule_value::value, testing::NanSensitiveFloatEq(v)));
    }
    EXPECT_THAT(dev.ruleValueVec, testing::ElementsAreArray(expected));
}

// NaN is unequal to itself, so it counts as changed each time: three steps queue three rules. Zero
// and negative zero compare equal, so going from one to the other queues nothing more.
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// clang-format off
const DedupCase kDedupCases[] = {
    {"same_value_twice",        {{"d", 1.0f, 1}, {"d", 1.0f, 1}},                       {1.0f}},
    {"third_call_changes",      {{"d", 1.0f, 1}, {"d", 1.0f, 1}, {"d", 2.0f, 1}},       {1.0f, 2.0f}},
    {"back_to_earlier_value",   {{"d", 1.0f, 1}, {"d", 2.0f, 1}, {"d", 1.0f, 1}},       {1.0f, 2.0f, 1.0f}},
    {"desc_change_ignored",     {{"a", 1.0f, 1}, {"b", 1.0f, 1}},                       {1.0f}},
    {"two_indexes_two_keys",    {{"d", 1.0f, 1}, {"d", 1.0f, 2}},                       {1.0f, 1.0f}},
    {"nan_every_time",          {{"d", kNaN, 1}, {"d", kNaN, 1}, {"d", kNaN, 1}},       {kNaN, kNaN, kNaN}},
    {"zero_then_negative_zero", {{"d", 0.0f, 1}, {"d", -0.0f, 1}},                      {0.0f}},
    {"negative_zero_then_zero", {{"d", -0.0f, 1}, {"d", 0.0f, 1}},                      {-0.0f}},
    {"infinity_twice",          {{"d", kInf, 1}, {"d", kInf, 1}},                       {kInf}},
    {"tiny_difference",         {{"d", 1.0f, 1}, {"d", std::nextafter(1.0f, 2.0f), 1}}, {1.0f, std::nextafter(1.0f, 2.0f)}},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Table, DedupTest, testing::ValuesIn(kDedupCases),
                         [](const testing::TestParamInfo<DedupCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(RulesTest, MemoryHoldsLastQueuedValue) {
    dev.CheckThreshold("AI", "", 1.0f, 1);
    dev.CheckThreshold("AI", "", 2.0f, 1);
    // Indexing a missing key would insert 0, so a wrongly built key fails here too.
    EXPECT_FLOAT_EQ(dev.check_cache_["AI_1"], 2.0f);
}

// Keys longer than any usual id, up to and past the point where the key no
// longer fits the space it is first put together in.
TEST_F(RulesTest, LongIdsKeepTheirWholeKey) {
    // The boolean key has 2n + 4 characters: 84, 96, 98, 100 and 404 in the five rounds. The
    // analog key has 2n + 2, so the two kinds reach a given length in different rounds.
    for (std::size_t n : {40u, 46u, 47u, 48u, 200u}) {
        // Both stores are emptied, since the ids differ from round to round and older entries
        // would add to the counts below.
        dev.check_cache_.clear();
        dev.ruleValueVec.clear();
        const std::string signal(n, 'S');
        const std::string alarm(n, 'A');
        dev.CheckThresholdBool(3, signal, alarm, "", "", true, 9);
        dev.CheckThresholdBool(3, signal, alarm, "", "", true, 9);        // unchanged
        dev.CheckThresholdBool(3, signal, alarm + "B", "", "", true, 9);  // differs at the end
        dev.CheckThreshold(signal + signal, "", 1.0f, 7);
        dev.CheckThreshold(signal + signal, "", 1.0f, 7);  // unchanged
        // Five calls with two repeats leave three rules. If a key were cut short, the B or the
        // index would be lost and different rules could pass for the same one.
        EXPECT_EQ(dev.ruleValueVec.size(), 3u) << n;
        EXPECT_EQ(dev.check_cache_.count("3_" + signal + alarm + "_9"), 1u) << n;
        EXPECT_EQ(dev.check_cache_.count("3_" + signal + alarm + "B_9"), 1u) << n;
        EXPECT_EQ(dev.check_cache_.count(signal + signal + "_7"), 1u) << n;
        EXPECT_EQ(dev.check_cache_.size(), 3u) << n;
    }
}

TEST_F(RulesTest, BooleanRuleKeyHoldsLevelButNotTexts) {
    dev.CheckThresholdBool(1, "S", "A", "d1", "x", true, 1);
    dev.CheckThresholdBool(1, "S", "A", "d2", "y", true, 1);   // texts only: unchanged
    dev.CheckThresholdBool(2, "S", "A", "d1", "x", true, 1);   // other level: new key
    dev.CheckThresholdBool(2, "S", "A", "d1", "x", false, 1);  // state flips
    dev.CheckThresholdBool(2, "S", "A", "d1", "x", false, 2);  // other index: new key
    // The second call finds key 1_SA_1 with the same state, so its new texts are dropped. The
    // third opens key 2_SA_1, the fourth changes its value from 1 to 0, and the fifth opens
    // 2_SA_2, where even a false state is queued because nothing is remembered yet.
    EXPECT_THAT(dev.ruleValueVec, ElementsAre(IsRule(1, "S", "x", 1.0f, 1, "A", "d1", 1),
                                              IsRule(1, "S", "x", 1.0f, 2, "A", "d1", 1),
                                              IsRule(1, "S", "x", 0.0f, 2, "A", "d1", 1),
                                              IsRule(1, "S", "x", 0.0f, 2, "A", "d1", 2)));
}

TEST_F(RulesTest, SwitchOffQueuesEverythingAndLeavesMemoryAlone) {
    // Preset to the very value sent below, so that with the switch on the analog rule would be
    // held back.
    dev.check_cache_["AI_1"] = 5.0f;
    dev.check_cache_enabled_ = false;
    for (int i = 0; i < 2; ++i) {
        dev.CheckThreshold("AI", "", 5.0f, 1);
        dev.CheckThresholdBool(1, "S", "A", "", "", true, 1);
    }
    // Two rounds of two producers: the repeats are queued as well.
    EXPECT_EQ(dev.ruleValueVec.size(), 4u);
    EXPECT_EQ(dev.check_cache_, (std::map<std::string, float>{{"AI_1", 5.0f}}));

    // Back on, the old memory applies again.
    dev.check_cache_enabled_ = true;
    // The remembered 5.0 was neither changed nor removed, so this call adds nothing and the count
    // stays at 4.
    dev.CheckThreshold("AI", "", 5.0f, 1);
    EXPECT_EQ(dev.ruleValueVec.size(), 4u);
}

TEST_F(RulesTest, AlertMapSmallestStateIsNormal) {
    // The map is ordered by state, so 3 is its first entry and counts as normal with value 0; 5
    // and 9 count as alarms with value 1.
    const std::map<unsigned char, std::string> texts = {{3, "ok"}, {5, "warn"}, {9, "fault"}};
    dev.CheckAlertMap(3, 2, "S", "A", "det", "P:", texts, 7);
    dev.CheckAlertMap(5, 2, "S", "A", "det", "P:", texts, 7);
    // From one alarm state to another: the memory holds only "alarm".
    dev.CheckAlertMap(9, 2, "S", "A", "det", "P:", texts, 7);
    dev.CheckAlertMap(3, 2, "S", "A", "det", "P:", texts, 7);
    // The four calls share key 2_SA_7 and give the values 0, 1, 1, 0. The third equals the second,
    // so the text P:fault is not queued.
    EXPECT_THAT(dev.ruleValueVec, ElementsAre(IsRule(1, "S", "P:ok", 0.0f, 2, "A", "det", 7),
                                              IsRule(1, "S", "P:warn", 1.0f, 2, "A", "det", 7),
                                              IsRule(1, "S", "P:ok", 0.0f, 2, "A", "det", 7)));
}

TEST_F(RulesTest, AlertMapWithoutTheStateQueuesNothing) {
    dev.CheckAlertMap(0, 1, "S", "A", "", "", {}, 1);
    // State 4 lies between two known states, yet only an exact match counts. An unknown state
    // leaves the memory untouched too, so the next known state is compared with the last one
    // remembered.
    dev.CheckAlertMap(4, 1, "S", "A", "", "", {{3, "ok"}, {5, "warn"}}, 1);
    EXPECT_TRUE(dev.ruleValueVec.empty());
    EXPECT_TRUE(dev.check_cache_.empty());
}

// The first three members are input; detail, value and queued_index are what the queued rule must
// hold.
struct BoolRuleCase {
    unsigned char state;
    unsigned char trigger;
    int index;
    const char* detail;
    float value;
    int queued_index;
};

std::ostream& operator<<(std::ostream& os, const BoolRuleCase& c) {
    // The casts are needed because a stream would write an unsigned char as a character.
    return os << "state " << int(c.state) << " trigger " << int(c.trigger) << " index " << c.index;
}

class BoolRuleTest : public RulesTest, public testing::WithParamInterface<BoolRuleCase> {};

TEST_P(BoolRuleTest, BuildsBooleanRuleFromTuple) {
    const BoolRuleCase& c = GetParam();
    // The tuple holds the trigger state, the alarm id and the description. The value is 1 when the
    // state equals the trigger, else 0, and the detail is the state in decimal: state 7 with
    // trigger 8 gives detail 7 and value 0.
    dev.CheckThresholdBoolRule(3, "S", c.state, std::make_tuple(c.trigger, "ALM", "text"), c.index);
    EXPECT_THAT(dev.ruleValueVec,
                ElementsAre(IsRule(1, "S", "text", c.value, 3, "ALM", c.detail, c.queued_index)));
}

// The index is reduced to 16 bits: 65535 stays, 65536 becomes 0, -1 becomes 65535 and 70000
// becomes 70000 - 65536 = 4464.
INSTANTIATE_TEST_SUITE_P(Table, BoolRuleTest,
                         testing::Values(BoolRuleCase{7, 7, 1, "7", 1.0f, 1},
                                         BoolRuleCase{7, 8, 1, "7", 0.0f, 1},
                                         BoolRuleCase{0, 0, 1, "0", 1.0f, 1},
                                         BoolRuleCase{255, 1, 1, "255", 0.0f, 1},
                                         BoolRuleCase{10, 1, 65535, "10", 0.0f, 65535},
                                         BoolRuleCase{1, 1, 65536, "1", 1.0f, 0},
                                         BoolRuleCase{1, 1, 65537, "1", 1.0f, 1},
                                         BoolRuleCase{1, 1, -1, "1", 1.0f, 65535},
                                         BoolRuleCase{1, 1, 70000, "1", 1.0f, 4464}));

TEST_F(RulesTest, BoolRuleKeyUsesWrappedIndex) {
    dev.CheckThresholdBoolRule(3, "S", 1, std::make_tuple(1, "A", "t"), 65536);
    // The index is reduced before the key is built, so 65536 and 0 share one memory entry.
    EXPECT_EQ(dev.check_cache_.count("3_SA_0"), 1u);
}

TEST_F(RulesTest, DoCheckThresholdPassesThroughAndLeavesQueue) {
    // This call goes straight to the controller and hands back its result; it neither reads nor
    // fills the queue and the memory, so repeats are not held back.
    EXPECT_CALL(*controller, DoCheckThreshold(17u, std::string("S"), FloatEq(2.5f), -4))
        .WillOnce(Return(9));
    EXPECT_EQ(dev.DoCheckThreshold("S", 2.5f, -4), 9);
    EXPECT_TRUE(dev.ruleValueVec.empty());
    EXPECT_TRUE(dev.check_cache_.empty());

    TestVDevice lonely;
    EXPECT_EQ(lonely.DoCheckThreshold("S", 2.5f, 1), 0);
}

TEST_F(RulesTest, DoBatchCheckThresholdHandsOverTheCallersVector) {
    const std::vector<rule_value> rules(2);
    // The result is true only if the very vector of the caller arrives, so a copy made on the way
    // would fail the test.
    EXPECT_CALL(*controller, DoBatchCheckThreshold(17u, _))
        .WillOnce([&](unsigned, const std::vector<rule_value>& got) { return &got == &rules; });
    EXPECT_TRUE(dev.DoBatchCheckThreshold(rules));

    // An empty vector is still sent on; the shortcut for an empty queue belongs to Reset, not to
    // this call.
    const std::vector<rule_value> none;
    EXPECT_CALL(*controller, DoBatchCheckThreshold(17u, testing::IsEmpty()))
        .WillOnce(Return(false));
    EXPECT_FALSE(dev.DoBatchCheckThreshold(none));

    TestVDevice lonely;
    EXPECT_FALSE(lonely.DoBatchCheckThreshold(rules));
}

TEST_F(RulesTest, ResetWithNothingToDoWritesTwoLinesAndCallsNothing) {
    // Needed because the NiceMock would otherwise let a batch call pass unnoticed.
    EXPECT_CALL(*controller, DoBatchCheckThreshold(_, _)).Times(0);
    EXPECT_EQ(ResetOutput(), "data_id:17 reset called\ndata_id:17 reset ruleValueVec size is :0\n");
    // Every status id is entered, at level 0.
    EXPECT_EQ(dev.alarm_levels_, (std::map<std::string, int>{{"121230280010", 0},
                                                             {"120200570010", 0},
                                                             {"120800010010", 0},
                                                             {"121100330010", 0},
                                                             {"120910010010", 0}}));
}

struct StatusCase {
    long seconds_back;
    bool alarm;
};

std::ostream& operator<<(std::ostream& os, const StatusCase& c) {
    return os << c.seconds_back << " s back";
}

class StatusTest : public RulesTest, public testing::WithParamInterface<StatusCase> {};

TEST_P(StatusTest, ThirtySecondsWithoutActivityRaisesTheAlarm) {
    TestClock clock(TestClock::Time("2026-03-01 10:00:00"));
    // Stamp and clock start equal, so after the advance the age is exactly seconds_back: 29 gives
    // no alarm, 30 does.
    dev.last_send_time_ = TestClock::Time("2026-03-01 10:00:00");
    clock.AdvanceSeconds(GetParam().seconds_back);
    dev.alarm_levels_[kStatus1] = 2;
    ExpectBatch();

    const std::string line = GetParam().alarm ? "data_id:17 reset from refreshstatus\n"
                                              : "data_id:17 reset from rounddone\n";
    EXPECT_EQ(ResetOutput(),
              "data_id:17 reset called\n" + line + "data_id:17 reset ruleValueVec size is :1\n");
    // The quiet case is queued too, with value 0, because the memory holds nothing for this key
    // yet.
    EXPECT_THAT(batch, ElementsAre(IsStatusRule(kStatus1, GetParam().alarm ? 1.0f : 0.0f, 2)));
    EXPECT_TRUE(dev.ruleValueVec.empty());
    // Reset empties the queue but keeps the memory, which is what holds back an unchanged status
    // next time.
    EXPECT_EQ(dev.check_cache_.count("2_121230280010121230280010_1"), 1u);
}

// clang-format off
const StatusCase kStatusCases[] = {
    {0,    false},
    {10,   false},
    {29,   false},
    {30,   true},
    {31,   true},
    {3600, true},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Boundaries, StatusTest, testing::ValuesIn(kStatusCases));

struct StampCase {
    const char* stamp;  // nullptr: never set
    const char* now;
    bool alarm;
};

std::ostream& operator<<(std::ostream& os, const StampCase& c) {
    return os << "stamp " << (c.stamp ? c.stamp : "never") << " now " << c.now;
}

class StampTest : public RulesTest, public testing::WithParamInterface<StampCase> {};

TEST_P(StampTest, WholeSecondsOfTheDifferenceDecide) {
    TestClock clock(TestClock::Time(GetParam().now));
    // Written directly because SendSP would cut the stamp to whole seconds. A null stamp leaves
    // the device's initial not-a-date-time in place.
    if (GetParam().stamp != nullptr) dev.last_send_time_ = TestClock::Time(GetParam().stamp);
    dev.alarm_levels_[kStatus1] = 1;
    ExpectBatch();
    const std::string out = ResetOutput();
    EXPECT_NE(
        out.find(GetParam().alarm ? " reset from refreshstatus\n" : " reset from rounddone\n"),
        std::string::npos)
        << out;
    EXPECT_THAT(batch, ElementsAre(IsStatusRule(kStatus1, GetParam().alarm ? 1.0f : 0.0f, 1)));
}

// From a stamp at .700, a reading at :31 is 30.3 s later, which counts as 30 and raises the alarm.
// Subtracting just the seconds fields would already give 30 for the reading at :30. A stamp later
// than the clock counts as recent, however far ahead it is.
INSTANTIATE_TEST_SUITE_P(Table, StampTest,
                         testing::Values(
                             // A microsecond stamp: 29.3 s truncate to 29.
                             StampCase{"2026-03-01 10:00:00.700", "2026-03-01 10:00:30", false},
                             StampCase{"2026-03-01 10:00:00.700", "2026-03-01 10:00:31", true},
                             // Just ahead of the whole-second reading: a negative count.
                             StampCase{"2026-03-01 10:00:00.700", "2026-03-01 10:00:00.900", false},
                             // The clock was set back.
                             StampCase{"2026-03-01 10:05:00", "2026-03-01 10:00:00", false},
                             StampCase{"2026-03-02 10:00:00", "2026-03-01 10:00:00", false},
                             // Never stamped: older than any limit.
                             StampCase{nullptr, "2026-03-01 10:00:00", true}));

TEST_F(RulesTest, StatusRulesFollowDriverRulesInFixedOrder) {
    TestClock clock;
    dev.CheckThreshold("AI", "d", 1.0f, 1);
    // The map sorts its keys as text, but Reset queues in its own fixed order: 121230280010 sorts
    // last and yet comes first in the batch. The level -1 is queued like a positive one; the level
    // 0 is skipped.
    dev.alarm_levels_ = {{"120910010010", 5},
                         {"121100330010", -1},
                         {"120800010010", 0},
                         {"120200570010", 3},
                         {"121230280010", 2}};
    ExpectBatch();
    const std::string out = ResetOutput();
    // Four lines for the four levels that are not zero; the device was never stamped, so each
    // reports the alarm. The size of 5 includes the driver's analog rule.
    EXPECT_EQ(out,
              "data_id:17 reset called\n"
              "data_id:17 reset from refreshstatus\n"
              "data_id:17 reset from refreshstatus\n"
              "data_id:17 reset from refreshstatus\n"
              "data_id:17 reset from refreshstatus\n"
              "data_id:17 reset ruleValueVec size is :5\n");
    EXPECT_THAT(
        batch,
        ElementsAre(IsRule(0, "AI", "d", 1.0f, 0, "", "", 1), IsStatusRule("121230280010", 1.0f, 2),
                    IsStatusRule("120200570010", 1.0f, 3), IsStatusRule("121100330010", 1.0f, -1),
                    IsStatusRule("120910010010", 1.0f, 5)));
    EXPECT_TRUE(batch_was_queue);
    EXPECT_TRUE(dev.ruleValueVec.empty());
}

TEST_F(RulesTest, SecondResetWritesTheLineButQueuesNoUnchangedStatus) {
    TestClock clock;
    dev.alarm_levels_[kStatus1] = 2;
    ExpectBatch();
    ResetOutput();
    // Checks that the first batch arrived and removes its expectation, so that the ban below
    // stands alone.
    testing::Mock::VerifyAndClearExpectations(controller.get());

    EXPECT_CALL(*controller, DoBatchCheckThreshold(_, _)).Times(0);
    // The status line is written from the current state before the memory is asked, so it appears
    // again although the queue stays empty.
    EXPECT_EQ(ResetOutput(),
              "data_id:17 reset called\n"
              "data_id:17 reset from refreshstatus\n"
              "data_id:17 reset ruleValueVec size is :0\n");
}

TEST_F(RulesTest, ResetReportsQueueSize) {
    TestClock clock;
    dev.CheckThreshold("A", "", 1.0f, 1);
    dev.CheckThreshold("B", "", 1.0f, 1);
    dev.CheckThresholdBool(1, "C", "C", "", "", true, 1);
    ExpectBatch();
    // No status line appears because no level was set, and the size is reported before the queue
    // is emptied.
    EXPECT_EQ(ResetOutput(),
              "data_id:17 reset called\n"
              "data_id:17 reset ruleValueVec size is :3\n");
    EXPECT_EQ(batch.size(), 3u);
}

TEST_F(RulesTest, ResetEmptiesQueueWhateverTheBatchGives) {
    TestClock clock;
    dev.CheckThreshold("A", "", 1.0f, 1);
    // A false result does not make Reset fail or keep the rules: ResetOutput still expects 1, and
    // the queue is dropped without another try.
    ExpectBatch(false);
    ResetOutput();
    EXPECT_TRUE(dev.ruleValueVec.empty());
}

TEST_F(RulesTest, ThrowingBatchLeavesTheQueue) {
    TestClock clock;
    dev.CheckThreshold("A", "", 1.0f, 1);
    dev.alarm_levels_[kStatus1] = 2;
    EXPECT_CALL(*controller, DoBatchCheckThreshold(17u, _))
        .WillOnce([](unsigned, const std::vector<rule_value>&) -> bool {
            throw std::runtime_error("controller failed");
        });
    EXPECT_THROW(ResetOutput(), std::runtime_error);
    // Emptying comes after the batch call, so an exception skips it. The status rule had been
    // added before the call and stays in the queue with the driver's rule.
    EXPECT_THAT(dev.ruleValueVec, ElementsAre(IsRule(0, "A", "", 1.0f, 0, "", "", 1),
                                              IsStatusRule(kStatus1, 1.0f, 2)));
    // The locked reference was released while the exception unwound; otherwise the count would be
    // 2.
    EXPECT_EQ(controller.use_count(), 1);
}

TEST(ResetNoController, StillQueuesRemembersAndEmpties) {
    TestClock clock;
    // The two ways to have no controller: never given one, and given one that has since been
    // destroyed.
    for (bool expired : {false, true}) {
        TestVDevice dev;
        if (expired) {
            // c ends with this block, so the controller is gone before Reset runs, while the id 5
            // stays in the device.
            auto c = MakeController();
            dev.Init(c, 5, Json::Value());
        }
        dev.CheckThreshold("A", "", 1.0f, 1);
        dev.alarm_levels_[kStatus1] = 2;

        // Captured by hand, as this test has no fixture and so no ResetOutput.
        testing::internal::CaptureStdout();
        EXPECT_EQ(dev.Reset(), 1);
        const std::string out = testing::internal::GetCapturedStdout();

        const std::string id = expired ? "5" : "0";
        EXPECT_EQ(out, "data_id:" + id + " reset called\ndata_id:" + id +
                           " reset from refreshstatus\ndata_id:" + id +
                           " reset ruleValueVec size is :2\n");
        // The queued rules are dropped, not kept for a later controller, and their values stay
        // remembered.
        EXPECT_TRUE(dev.ruleValueVec.empty());
        EXPECT_EQ(dev.check_cache_.count("2_121230280010121230280010_1"), 1u);
        EXPECT_EQ(dev.alarm_levels_.size(), 5u);
    }
}

TEST_F(RulesTest, ReloadMakesTheStatusRuleQueueAgain) {
    TestClock clock;
    dev.alarm_levels_[kStatus1] = 2;
    ExpectBatch();
    ResetOutput();
    // Clears the first expectation, so the second ExpectBatch is met only by a new batch.
    testing::Mock::VerifyAndClearExpectations(controller.get());

    int ret = 0;
    // Without this call the second Reset would find the status unchanged and send no batch. ASSERT
    // stops the test here on failure, as the rest depends on it.
    ASSERT_EQ(dev.DeviceIoControl(330, "{}", 2, nullptr, 0, ret), 0);
    ExpectBatch();
    ResetOutput();
    // The rule returns with level 2, so the control call forgets the remembered value but keeps
    // the level set above.
    EXPECT_THAT(batch, ElementsAre(IsStatusRule(kStatus1, 1.0f, 2)));
}

}  // namespace
