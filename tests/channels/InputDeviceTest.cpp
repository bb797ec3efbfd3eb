/*
 * Checks how the digital and analog input devices take their configuration in Init. Two tables pin
 * the conversion of each key, including odd types and out-of-range numbers. The tests with bad
 * values pin the order of the steps, by looking at what was already stored when Init threw. The
 * typed tests at the end run on both drivers and show that the common settings are applied through
 * InitSetting, whose result Init returns.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "ChannelDrivers.h"

using testing::_;
using testing::Return;

namespace {

// These are also the values the tables below expect when a key is absent.
TEST(InputDevices, NewDevicesHaveTheirDefaults) {
    DIDriver di;
    EXPECT_TRUE(di.value_);
    EXPECT_EQ(di.count_, 0);
    AIDriver ai;
    EXPECT_EQ(ai.aux_word_, 0u);
    EXPECT_EQ(ai.a_, 1.0f);
    EXPECT_EQ(ai.b_, 0.0f);
}

// One configuration and what Init must make of it. A null "value" leaves the default true, while a
// numeric one is false only at zero, so 0.5 gives true. "count" drops its fraction towards zero,
// from a number or from text: 12.7 gives 12 and "-3.9" gives -3. Text without a number gives 0.
struct DICase {
    const char* config;
    bool value;
    int count;
};

class DigitalInputInit : public testing::TestWithParam<DICase> {};

// Init gets an empty controller here and must still succeed and store the id.
TEST_P(DigitalInputInit, ReadsValueAndCount) {
    DIDriver dev;
    EXPECT_EQ(dev.Init({}, 3, ParseJson(GetParam().config)), 1);
    EXPECT_EQ(dev.value_, GetParam().value);
    EXPECT_EQ(dev.count_, GetParam().count);
    EXPECT_EQ(dev.DataId(), 3u);
}

// clang-format off
const DICase kDICases[] = {
    {"{}",                                           true,  0},
    {R"({"value":false})",                           false, 0},
    {R"({"value":0})",                               false, 0},
    {R"({"value":0.0})",                             false, 0},
    {R"({"value":2})",                               true,  0},
    {R"({"value":0.5})",                             true,  0},
    {R"({"value":null})",                            true,  0},
    // "value" belongs to the top level, and needs no "appSetting".
    {R"({"appSetting":{"value":false}})",            true,  0},
    {R"({"value":false,"appSetting":{"count":12}})", false, 12},
    {R"({"appSetting":{"count":"12"}})",             true,  12},
    {R"({"appSetting":{"count":12.7}})",             true,  12},
    {R"({"appSetting":{"count":7.9}})",              true,  7},
    {R"({"appSetting":{"count":"-3.9"}})",           true,  -3},
    {R"({"appSetting":{"count":"-1.5"}})",           true,  -1},
    {R"({"appSetting":{"count":"abc"}})",            true,  0},
    {R"({"appSetting":{"count":true}})",             true,  0},
    {R"({"appSetting":{"count":null}})",             true,  0},
    {R"({"appSetting":"5"})",                        true,  0},
    {R"({"appSetting":5})",                          true,  0},
    // Beyond the range of int the count saturates instead of
    // running into an undefined conversion.
    {R"({"appSetting":{"count":"1e20"}})",           true,  std::numeric_limits<int>::max()},
    {R"({"appSetting":{"count":-1e20}})",            true,  std::numeric_limits<int>::min()},
    {R"({"appSetting":{"count":"nan"}})",            true,  0},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Table, DigitalInputInit, testing::ValuesIn(kDICases));

// Pins the order inside Init: the id and the controller are stored first, then "value" is read,
// then "appSetting", then the common settings. The text "true" is not a JSON boolean, so the
// second step throws; count stays 0 instead of 5 and the BDelay never reaches the controller.
TEST(DigitalInput, TextValueThrowsBeforeAppSettingIsRead) {
    auto c = MakeController();
    DIDriver dev;
    EXPECT_CALL(*c, SetAlarmBDelay(_, _, _)).Times(0);
    const Json::Value config = ParseJson(
        R"({"value":"true","appSetting":{"count":5},"thresholdSetting":{"S":{"BDelay":1}}})");
    try {
        dev.Init(c, 4, config);
        FAIL() << "expected Json::LogicError";
    } catch (const Json::LogicError& e) {
        EXPECT_STREQ(e.what(), "Value is not convertible to bool.");
    }
    EXPECT_EQ(dev.count_, 0);
    EXPECT_TRUE(dev.value_);
    EXPECT_EQ(dev.DataId(), 4u);
    EXPECT_EQ(dev.controller_.lock(), c);
}

// An array cannot become a number, so "count" throws, but the false read before it stays in the
// device.
TEST(DigitalInput, BadCountThrowsAfterValueWasTaken) {
    DIDriver dev;
    EXPECT_THROW(dev.Init({}, 1, ParseJson(R"({"value":false,"appSetting":{"count":[1]}})")),
                 Json::LogicError);
    EXPECT_FALSE(dev.value_);
    // A configuration that is itself an array throws too, as its members cannot be looked up by
    // name.
    EXPECT_THROW(dev.Init({}, 1, ParseJson("[]")), Json::LogicError);
}

// An "appSetting" and the a_ and b_ it must give. A null or absent key keeps its default, but a
// present one that holds no number gives 0: "abc" or true turns a_ into 0, not 1. Leading blanks
// in text are skipped, and an "appSetting" that is no object leaves both defaults.
struct AICase {
    const char* app_setting;
    float a;
    float b;
};

class AnalogInputInit : public testing::TestWithParam<AICase> {};

TEST_P(AnalogInputInit, ReadsScaleAndOffset) {
    AIDriver dev;
    EXPECT_EQ(dev.Init({}, 3, WithAppSetting(GetParam().app_setting)), 1);
    EXPECT_FLOAT_EQ(dev.a_, GetParam().a);
    EXPECT_FLOAT_EQ(dev.b_, GetParam().b);
    EXPECT_EQ(dev.aux_word_, 0u);
}

// clang-format off
const AICase kAICases[] = {
    {"{}",                        1.0f, 0.0f},
    {"null",                      1.0f, 0.0f},
    {R"({"a":"0.5"})",            0.5f, 0.0f},
    {R"({"b":-40})",              1.0f, -40.0f},
    {R"({"a":"abc","b":"abc"})",  0.0f, 0.0f},
    {R"({"a":2.5,"b":"  3.25"})", 2.5f, 3.25f},
    {R"({"a":true,"b":null})",    0.0f, 0.0f},
    {R"({"a":null})",             1.0f, 0.0f},
    {R"("7")",                    1.0f, 0.0f},
    {"7",                         1.0f, 0.0f},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Table, AnalogInputInit, testing::ValuesIn(kAICases));

// "a" is read before "b": the 2 is kept although the object under "b" throws. The throw also comes
// before the common settings, so no BDelay is set.
TEST(AnalogInput, BadKeyKeepsWhatWasReadAndSkipsTheSettings) {
    auto c = MakeController();
    AIDriver dev;
    EXPECT_CALL(*c, SetAlarmBDelay(_, _, _)).Times(0);
    EXPECT_THROW(dev.Init(c, 2, ParseJson(R"({"appSetting":{"a":"2","b":{}},
        "thresholdSetting":{"S":{"BDelay":1}}})")),
                 Json::LogicError);
    EXPECT_EQ(dev.a_, 2.0f);
    EXPECT_EQ(dev.b_, 0.0f);
}

// The common settings are applied once, through the virtual table.
template <typename Driver>
class InputSettings : public testing::Test {};

// Adds 40 to the driver's own result of 1, so that a 41 from Init proves both that this override
// ran and that its result was passed on unchanged.
template <typename Driver>
class OwnSettings : public Driver {
  public:
    int InitSetting(const Json::Value& config) override {
        ++calls;
        return Driver::InitSetting(config) + 40;
    }
    int calls = 0;
};

using InputDrivers = testing::Types<DIDriver, AIDriver>;
TYPED_TEST_SUITE(InputSettings, InputDrivers);

// One configuration serves both drivers, so it holds "a" as well as "count". Times(1) catches an
// Init that applies the common settings a second time.
TYPED_TEST(InputSettings, BaseSettingsOnce) {
    auto c = MakeController();
    TypeParam dev;
    EXPECT_CALL(*c, SetAlarmBDelay(8u, "S1", 2.0f)).Times(1);
    EXPECT_EQ(dev.Init(c, 8, ParseJson(R"({"appSetting":{"SaveInterval":"0","a":1,"count":1},
                                     "thresholdSetting":{"S1":{"BDelay":2}}})")),
              1);
    EXPECT_EQ(dev.save_interval_, 0);
}

// An "appSetting" that is plain text must not keep InitSetting from running.
TYPED_TEST(InputSettings, DriverInitSettingRunsAndGivesTheResult) {
    OwnSettings<TypeParam> dev;
    EXPECT_EQ(dev.Init({}, 8, WithAppSetting("\"text\"")), 41);
    EXPECT_EQ(dev.calls, 1);
}

// The child gets no controller of its own, only the parent and the id 30. The 41 and the single
// call show that InitV also ends in InitSetting, exactly once.
TYPED_TEST(InputSettings, InitVReachesTheInputInit) {
    auto c = MakeController();
    TypeParam parent;
    parent.Init(c, 1, Json::Value());
    OwnSettings<TypeParam> child;
    EXPECT_EQ(child.InitV(&parent, 30, Json::Value()), 41);
    EXPECT_EQ(child.DataId(), 30u);
    EXPECT_EQ(child.calls, 1);
}

}  // namespace
