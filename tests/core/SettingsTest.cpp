/*
 * Checks how a JSON settings document changes a device: what it stores, which calls reach the mock
 * controller, and which inputs raise. Settings enter as a parsed value through
 * UpdateThresholdSetting, as a whole configuration through InitSetting, or as raw bytes through
 * DeviceIoControl. A fixture gives each of its tests a fresh device with id 17 and its own mock,
 * and the table-driven suites derive from it to run one body over many rows. Expectations on the
 * mock are set before the call they judge; the device's maps are read afterwards.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "support/TestDevices.h"

using testing::_;
using testing::FloatEq;
using testing::InSequence;
using testing::InvokeWithoutArgs;
using testing::Return;

namespace {

// EXPECT_TRUE does not stop the test, so a malformed literal is reported with its text and
// whatever was parsed is still returned. The third argument keeps comments in the parsed tree.
Json::Value Parse(const std::string& text) {
    Json::Value root;
    Json::Reader reader;
    EXPECT_TRUE(reader.parse(text, root, true)) << text;
    return root;
}

// Twelve different letters, so each position that an alarm code overwrites shows: "ABC2EFG03JKL"
// differs from this at indexes 3, 7 and 8.
const char kAnalog[] = "ABCDEFGHIJKL";

// A device on a live controller whose analog list names the ABCDEFGHI prefix.
class SettingsTest : public testing::Test {
  protected:
    // The analog list is assigned after Init and directly on the device; tests that need another
    // list overwrite it the same way.
    void SetUp() override {
        dev.Init(controller, 17, Json::Value());
        dev.ao_signal_ids_ = {"ABCDEFGHI"};
    }

    // Sends text down the raw byte path with no output buffer. The length excludes the terminating
    // zero, and exceptions pass through to the caller, which the raising tests depend on.
    int Reload(const std::string& text, int code = 310) {
        int ret = 0;
        return dev.DeviceIoControl(code, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                   ret);
    }

    // Declared before dev, so it is destroyed after it. NiceMock lets calls to methods without
    // expectations pass silently, but once a method has an expectation, a call that matches none
    // fails the test.
    std::shared_ptr<testing::NiceMock<MockController>> controller = MakeController();
    TestVDevice dev;
};

// How one JSON value reads under each conversion. nullopt: nothing applied
// (for stored values the earlier value stays, for controller calls none is
// made).
struct ReadCase {
    const char* name;
    const char* value;                             // JSON text of the value
    std::optional<int> level;                      // "AlarmLevel": atoi, untrimmed
    std::optional<float> alarm_threshold;          // "AlarmThreshold": atof, untrimmed
    std::optional<float> limit;                    // "HLimit": atof, untrimmed, empty skipped
    // The pair holds the enabled flag and the stored threshold. {false, 0} therefore means a
    // switch-off was applied, while nullopt means the record was left alone.
    std::optional<std::pair<bool, float>> report;  // "Threshold": trimmed, empty switches off
    std::optional<float> delay;                    // "BDelay": trimmed, empty sends 0
};

// Lets googletest print a failing case by its name instead of as raw bytes.
std::ostream& operator<<(std::ostream& os, const ReadCase& c) {
    return os << c.name;
}

class ConfigReadTest : public SettingsTest, public testing::WithParamInterface<ReadCase> {};

// Feeds one JSON value to five keys at once, so a row shows how the rules differ. The text "1e2"
// is level 1, because the integer conversion stops at the letter, but 100 for the four float keys.
// A single blank sends a limit of 0, yet switches the report criterion off, because only the
// latter is trimmed before the test for empty.
TEST_P(ConfigReadTest, ConvertsEachKeyByItsRule) {
    const ReadCase& c = GetParam();
    // 99 and 42 occur in no row, so a value that was left alone cannot be confused with one that
    // was converted to 0.
    dev.alarm_levels_[kAnalog] = 99;
    dev.alarm_thresholds_[kAnalog] = 99.0f;
    TQRVDevice::BAOSetting& seeded = dev.ao_report_settings_[kAnalog];
    // Seeded as enabled so that both outcomes are visible: empty text must turn it into {false,
    // 0}, and null must leave {true, 42}.
    seeded.threshold_enabled = true;
    seeded.threshold = 42.0f;

    // An expectation without Times demands exactly one call. The other branch forbids the method
    // for all arguments, so a limit sent by mistake fails too.
    if (c.limit) {
        EXPECT_CALL(*controller, SetDeviceThreshold(17u, std::string(kAnalog), "upper", 2,
                                                    "ABC2EFG03JKL", "", FloatEq(*c.limit)));
    } else {
        EXPECT_CALL(*controller, SetDeviceThreshold(_, _, _, _, _, _, _)).Times(0);
    }
    if (c.delay) {
        EXPECT_CALL(*controller, SetAlarmBDelay(17u, std::string(kAnalog), FloatEq(*c.delay)));
    } else {
        EXPECT_CALL(*controller, SetAlarmBDelay(_, _, _)).Times(0);
    }

    // The value is pasted in as raw JSON, so the quotes in the table decide its type: 30 arrives
    // as a number and "30" with quotes as a string.
    const std::string v = c.value;
    dev.UpdateThresholdSetting(Parse(std::string("{\"") + kAnalog + "\": {\"AlarmLevel\": " + v +
                                     ", \"AlarmThreshold\": " + v + ", \"HLimit\": " + v +
                                     ", \"Threshold\": " + v + ", \"BDelay\": " + v + "}}"));

    EXPECT_EQ(dev.alarm_levels_[kAnalog], c.level.value_or(99));
    EXPECT_FLOAT_EQ(dev.alarm_thresholds_[kAnalog], c.alarm_threshold.value_or(99.0f));
    // Read only after the update, through operator[]; the record was seeded above, so this lookup
    // does not create it.
    const TQRVDevice::BAOSetting& r = dev.ao_report_settings_[kAnalog];
    const auto report = c.report.value_or(std::make_pair(true, 42.0f));
    EXPECT_EQ(r.threshold_enabled, report.first);
    EXPECT_FLOAT_EQ(r.threshold, report.second);
}

// clang-format off
const ReadCase kReadCases[] = {
    {"number",           "30",          30,           30.0f,        30.0f,        {{true, 30.0f}},  30.0f},
    {"text",             "\"30\"",      30,           30.0f,        30.0f,        {{true, 30.0f}},  30.0f},
    {"negative_text",    "\"-5\"",      -5,           -5.0f,        -5.0f,        {{true, -5.0f}},  -5.0f},
    {"negative_number",  "-3",          -3,           -3.0f,        -3.0f,        {{true, -3.0f}},  -3.0f},
    {"text_2_9",         "\"2.9\"",     2,            2.9f,         2.9f,         {{true, 2.9f}},   2.9f},
    {"number_2_9",       "2.9",         2,            2.9f,         2.9f,         {{true, 2.9f}},   2.9f},
    {"exponent",         "\"1e2\"",     1,            100.0f,       100.0f,       {{true, 100.0f}}, 100.0f},
    {"empty",            "\"\"",        0,            0.0f,         std::nullopt, {{false, 0.0f}},  0.0f},
    {"one_blank",        "\" \"",       0,            0.0f,         0.0f,         {{false, 0.0f}},  0.0f},
    {"padded",           "\" 5 \"",     5,            5.0f,         5.0f,         {{true, 5.0f}},   5.0f},
    {"tab_newline",      "\"\\t7\\n\"", 7,            7.0f,         7.0f,         {{true, 7.0f}},   7.0f},
    {"letters",          "\"abc\"",     0,            0.0f,         0.0f,         {{true, 0.0f}},   0.0f},
    {"trailing_letters", "\"12abc\"",   12,           12.0f,        12.0f,        {{true, 12.0f}},  12.0f},
    {"true",             "true",        0,            0.0f,         0.0f,         {{true, 0.0f}},   0.0f},
    {"false",            "false",       0,            0.0f,         0.0f,         {{true, 0.0f}},   0.0f},
    {"null",             "null",        std::nullopt, std::nullopt, std::nullopt, std::nullopt,     std::nullopt},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Table, ConfigReadTest, testing::ValuesIn(kReadCases),
                         [](const testing::TestParamInfo<ReadCase>& info) {
                             // The name becomes part of the test's name, so it must be unique in
                             // the table and consist of letters, digits and underscores.
                             return std::string(info.param.name);
                         });

// Arrays and objects are not convertible to text, wherever they stand.
class ConfigReadThrowsTest
    : public SettingsTest,
      public testing::WithParamInterface<std::tuple<const char*, const char*>> {};

// The exception has to leave UpdateThresholdSetting, not be swallowed per key. The signal is
// analog, so the limit and criteria keys are reached as well as the others.
TEST_P(ConfigReadThrowsTest, ArrayOrObjectRaisesLogicError) {
    const std::string settings = std::string("{\"") + kAnalog + "\": {\"" +
                                 std::get<0>(GetParam()) + "\": " + std::get<1>(GetParam()) + "}}";
    EXPECT_THROW(dev.UpdateThresholdSetting(Parse(settings)), Json::LogicError) << settings;
}

// Eleven keys times four values give 44 cases. The empty array and the empty object are listed
// separately because they must raise like the filled ones, not read as empty text.
INSTANTIATE_TEST_SUITE_P(Table, ConfigReadThrowsTest,
                         testing::Combine(testing::Values("AlarmLevel", "AlarmThreshold", "HLimit",
                                                          "SHLimit", "LLimit", "SLLimit",
                                                          "Threshold", "RelativeVal",
                                                          "IntervalTime", "BDelay", "EDelay"),
                                          testing::Values("[1]", "[]", "{}", "{\"a\":1}")),
                         [](const testing::TestParamInfo<ConfigReadThrowsTest::ParamType>& info) {
                             // Brackets and quotes are not allowed in test names, so each value is
                             // mapped to a word. The copy into std::string makes the comparisons
                             // below compare text and not pointers.
                             const std::string value = std::get<1>(info.param);
                             const char* kind = value == "[1]"  ? "array"
                                                : value == "[]" ? "emptyArray"
                                                : value == "{}" ? "emptyObject"
                                                                : "object";
                             return std::string(std::get<0>(info.param)) + "_" + kind;
                         });

// The JSON lists the keys in exactly the reverse of the expected call order, and alphabetical
// order would not match either. The sequence must therefore come from the device code and not from
// the document.
TEST_F(SettingsTest, OneAnalogSignalWithAllKeysCallsControllerInOrder) {
    const std::string id = kAnalog;
    {
        // Expectations created while this object lives must be met in the order written. The inner
        // scope ends it before the update runs.
        InSequence order;
        // The limits come first, before the report record exists.
        EXPECT_CALL(*controller,
                    SetDeviceThreshold(17u, id, "upper", 2, "ABC2EFG03JKL", "", FloatEq(30.0f)))
            .WillOnce(InvokeWithoutArgs([&] {
                // Runs in the middle of the update, at the moment of the first call. It uses count
                // because operator[] would insert the very record whose absence is checked.
                EXPECT_EQ(dev.ao_report_settings_.count(id), 0u);
                return 0;
            }));
        // The four limits differ in side, level and the two digits at indexes 7 and 8: HLimit is
        // upper 2 with 03, SHLimit upper 1 with 04, LLimit lower 2 with 01, SLLimit lower 1 with
        // 02. The numeric 0 of SLLimit is still sent; only null, empty text or a missing key sends
        // nothing.
        EXPECT_CALL(*controller,
                    SetDeviceThreshold(17u, id, "upper", 1, "ABC2EFG04JKL", "", FloatEq(25.0f)));
        EXPECT_CALL(*controller,
                    SetDeviceThreshold(17u, id, "lower", 2, "ABC2EFG01JKL", "", FloatEq(-5.0f)));
        EXPECT_CALL(*controller,
                    SetDeviceThreshold(17u, id, "lower", 1, "ABC2EFG02JKL", "", FloatEq(0.0f)));
        // The delays come last, after criteria, level and threshold are stored.
        EXPECT_CALL(*controller, SetAlarmBDelay(17u, id, FloatEq(3.0f)))
            .WillOnce(InvokeWithoutArgs([&] {
                // Again count, so that the check does not create the entries it looks for.
                EXPECT_EQ(dev.alarm_levels_.count(id), 1u);
                EXPECT_EQ(dev.alarm_thresholds_.count(id), 1u);
                EXPECT_EQ(dev.ao_report_settings_.count(id), 1u);
                return 0;
            }));
        EXPECT_CALL(*controller, SetAlarmEDelay(17u, id, FloatEq(4.5f)));
    }

    // Numbers and strings are mixed on purpose, since both forms are accepted. The blanks in " 10
    // " are trimmed before the value is read as 10.
    dev.UpdateThresholdSetting(Parse(R"({"ABCDEFGHIJKL": {
        "EDelay": 4.5, "BDelay": "3", "AlarmThreshold": "0.5", "AlarmLevel": "2",
        "IntervalTime": "60", "RelativeVal": " 10 ", "Threshold": "1.5",
        "SLLimit": 0, "LLimit": "-5", "SHLimit": "25", "HLimit": 30}})"));

    EXPECT_EQ(dev.alarm_levels_[id], 2);
    EXPECT_FLOAT_EQ(dev.alarm_thresholds_[id], 0.5f);
    const TQRVDevice::BAOSetting& r = dev.ao_report_settings_[id];
    EXPECT_TRUE(r.threshold_enabled);
    EXPECT_FLOAT_EQ(r.threshold, 1.5f);
    EXPECT_TRUE(r.relative_enabled);
    EXPECT_FLOAT_EQ(r.relative_val, 10.0f);
    EXPECT_TRUE(r.interval_enabled);
    EXPECT_FLOAT_EQ(r.interval_time, 60.0f);
    // The last report fields have no key in the settings; a newly created record starts with both
    // at zero.
    EXPECT_EQ(r.last_report_time, 0u);
    EXPECT_FLOAT_EQ(r.last_report_value, 0.0f);
}

TEST_F(SettingsTest, SignalsAreVisitedInAscendingByteOrder) {
    {
        InSequence order;
        for (const char* id : {"A", "AB", "ABCDEFGHIAAA", "ABCDEFGHIZZZ", "B", "b", "\xc3\xa9"}) {
            EXPECT_CALL(*controller, SetAlarmBDelay(17u, std::string(id), _));
        }
    }
    dev.UpdateThresholdSetting(Parse(R"({"\u00e9": {"BDelay": 1}, "b": {"BDelay": 1},
        "B": {"BDelay": 1}, "ABCDEFGHIZZZ": {"BDelay": 1}, "AB": {"BDelay": 1},
        "ABCDEFGHIAAA": {"BDelay": 1}, "A": {"BDelay": 1}})"));
}

// Applying the same configuration again is not skipped: the controller gets every value a second
// time, hence Times(2). The local maps are overwritten key by key, so their sizes stay at 1.
TEST_F(SettingsTest, SecondPassRepeatsTheSameCallsAndLeavesTheSameState) {
    const Json::Value config = Parse(R"({"appSetting": {"SaveInterval": 60},
        "thresholdSetting": {"ABCDEFGHIJKL": {"HLimit": 5, "Threshold": 1, "AlarmLevel": 1,
                                              "BDelay": 2, "EDelay": 3}}})");
    EXPECT_CALL(*controller, SetDeviceThreshold(17u, std::string(kAnalog), "upper", 2,
                                                "ABC2EFG03JKL", "", FloatEq(5.0f)))
        .Times(2);
    EXPECT_CALL(*controller, SetAlarmBDelay(17u, std::string(kAnalog), FloatEq(2.0f))).Times(2);
    EXPECT_CALL(*controller, SetAlarmEDelay(17u, std::string(kAnalog), FloatEq(3.0f))).Times(2);

    EXPECT_EQ(dev.InitSetting(config), 1);
    EXPECT_EQ(dev.InitSetting(config), 1);

    EXPECT_EQ(dev.save_interval_, 60);
    EXPECT_EQ(dev.alarm_levels_.size(), 1u);
    EXPECT_EQ(dev.ao_report_settings_.size(), 1u);
    EXPECT_TRUE(dev.ao_report_settings_[kAnalog].threshold_enabled);
}

// The rows fit one rule: a signal is analog when its id has exactly twelve characters and an entry
// equals either the whole id or its first nine. Entries of eight, ten or eleven characters match
// nothing here, and an empty entry does not match everything.
struct AnalogCase {
    std::vector<std::string> entries;
    const char* signal_id;
    bool analog;
};

// The quotes make an empty entry visible in the failure output.
std::ostream& operator<<(std::ostream& os, const AnalogCase& c) {
    os << c.signal_id << " with entries";
    for (const std::string& e : c.entries) os << " '" << e << "'";
    return os;
}

class AnalogTest : public SettingsTest, public testing::WithParamInterface<AnalogCase> {};

// Only the limits and the report record depend on the analog list. Level, alarm threshold and both
// delays are applied to any signal id, so those checks do not look at the flag.
TEST_P(AnalogTest, LimitsAndCriteriaOnlyForAnalogSignalsOthersEverywhere) {
    const AnalogCase& c = GetParam();
    const std::string id = c.signal_id;
    dev.ao_signal_ids_ = c.entries;
    // The alarm code is left open because it varies with the id. The limit value 9 is used by no
    // other key, so it identifies the HLimit call.
    EXPECT_CALL(*controller, SetDeviceThreshold(17u, id, "upper", 2, _, "", FloatEq(9.0f)))
        .Times(c.analog ? 1 : 0);
    EXPECT_CALL(*controller, SetAlarmBDelay(17u, id, FloatEq(1.0f)));
    EXPECT_CALL(*controller, SetAlarmEDelay(17u, id, FloatEq(2.0f)));

    // Built member by member because the id changes per row; operator[] creates each missing
    // object on first use.
    Json::Value settings;
    settings[id]["HLimit"] = 9;
    settings[id]["Threshold"] = "1";
    settings[id]["AlarmLevel"] = 3;
    settings[id]["AlarmThreshold"] = "4";
    settings[id]["BDelay"] = 1;
    settings[id]["EDelay"] = 2;
    dev.UpdateThresholdSetting(settings);

    // Checked with count, so a non-analog signal must have no record at all, not merely a disabled
    // one.
    EXPECT_EQ(dev.ao_report_settings_.count(id), c.analog ? 1u : 0u);
    EXPECT_EQ(dev.alarm_levels_[id], 3);
    EXPECT_FLOAT_EQ(dev.alarm_thresholds_[id], 4.0f);
}

// clang-format off
const AnalogCase kAnalogCases[] = {
    {{"ABCDEFGHI"},            "ABCDEFGHIJKL",  true},
    {{"ABCDEFGHI"},            "ABCDEFGHIXYZ",  true},
    {{"ABCDEFGHI"},            "ABCDEFGHIJK",   false},
    {{"ABCDEFGHI"},            "ABCDEFGHIJKLM", false},
    {{"ABCDEFGHI"},            "ABCDEFGHXJKL",  false},
    {{"ABCDEFGHIJKL"},         "ABCDEFGHIJKL",  true},
    {{"ABCDEFGHIJKL"},         "ABCDEFGHIJKX",  false},
    {{"ABCDEFGHIJ"},           "ABCDEFGHIJKL",  false},
    {{"ABCDEFGH"},             "ABCDEFGHIJKL",  false},
    {{"ABCDEFGHIJK"},          "ABCDEFGHIJK",   false},
    {{"XYZ", "", "ABCDEFGHI"}, "ABCDEFGHIJKL",  true},
    {{},                       "ABCDEFGHIJKL",  false},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Table, AnalogTest, testing::ValuesIn(kAnalogCases));

// Positions count from zero. In "123456789012" index 3 turns from 4 to 2, index 7 from 8 to 0 and
// index 8 from 9 to the digit of the limit, giving "123256703012" for HLimit. Everything else,
// including the tail, is kept, and the id passed beside the code stays unchanged.
TEST_F(SettingsTest, AlarmCodesReplacePositionsThreeSevenAndEight) {
    dev.ao_signal_ids_ = {"123456789012"};
    const std::string id = "123456789012";
    EXPECT_CALL(*controller, SetDeviceThreshold(17u, id, "upper", 2, "123256703012", "", _));
    EXPECT_CALL(*controller, SetDeviceThreshold(17u, id, "upper", 1, "123256704012", "", _));
    EXPECT_CALL(*controller, SetDeviceThreshold(17u, id, "lower", 2, "123256701012", "", _));
    EXPECT_CALL(*controller, SetDeviceThreshold(17u, id, "lower", 1, "123256702012", "", _));
    dev.UpdateThresholdSetting(
        Parse(R"({"123456789012": {"HLimit": 1, "SHLimit": 1, "LLimit": 1, "SLLimit": 1}})"));
}

// Calls SetAOAlarmRule directly, since UpdateThresholdSetting would already hold back ids that are
// not twelve characters long. The highest index replaced is 8, so eight characters are too few and
// nine are enough.
TEST_F(SettingsTest, AlarmRuleWithShortIdSendsNothing) {
    const Json::Value settings = Parse(R"({"HLimit": 1, "SLLimit": 2})");
    EXPECT_CALL(*controller, SetDeviceThreshold(_, _, _, _, _, _, _)).Times(0);
    dev.SetAOAlarmRule("", settings);
    dev.SetAOAlarmRule("ABCDEFGH", settings);
    // Checks the first half now and removes its ban on every SetDeviceThreshold call, so that the
    // second half starts with fresh expectations.
    testing::Mock::VerifyAndClearExpectations(controller.get());

    // Nine characters are enough for the code.
    EXPECT_CALL(*controller,
                SetDeviceThreshold(17u, std::string("ABCDEFGHI"), "upper", 2, "ABC2EFG03", "", _));
    EXPECT_CALL(*controller,
                SetDeviceThreshold(17u, std::string("ABCDEFGHI"), "lower", 1, "ABC2EFG02", "", _));
    dev.SetAOAlarmRule("ABCDEFGHI", settings);
}

// An interval of 28800 marks the rows where nothing was read and the device kept its value.
// InitSetting returns 1 in all of them, so the return value does not tell whether an interval was
// found.
struct InitCase {
    const char* config;
    int save_interval;
};

std::ostream& operator<<(std::ostream& os, const InitCase& c) {
    return os << c.config;
}

class InitSettingTest : public SettingsTest, public testing::WithParamInterface<InitCase> {};

// Text is read as a leading integer: " 60 s" gives 60 and "2.9" gives 2. An appSetting that is not
// an object is passed over without raising, and a SaveInterval at the top level is not looked at.
TEST_P(InitSettingTest, ReadsSaveIntervalOnlyFromAnObject) {
    EXPECT_EQ(dev.InitSetting(Parse(GetParam().config)), 1);
    EXPECT_EQ(dev.save_interval_, GetParam().save_interval);
}

// clang-format off
const InitCase kInitCases[] = {
    {R"({"appSetting": {"SaveInterval": "0"}})",           0},
    {R"({"appSetting": {"SaveInterval": 600}})",           600},
    {R"({"appSetting": {"SaveInterval": " 60 s"}})",       60},
    {R"({"appSetting": {"SaveInterval": "2.9"}})",         2},
    {R"({"appSetting": {"SaveInterval": null}})",          28800},
    {R"({"appSetting": {}})",                              28800},
    {R"({"appSetting": 5})",                               28800},
    {R"({"appSetting": "7"})",                             28800},
    {R"({"appSetting": null})",                            28800},
    {R"({"SaveInterval": 5})",                             28800},
    {"{}",                                                 28800},
    {"null",                                               28800},
    // Beyond the range of int the interval saturates, as atoi does on the
    // 32-bit target, instead of wrapping to a negative interval.
    {R"({"appSetting": {"SaveInterval": "3000000000"}})",  2147483647},
    {R"({"appSetting": {"SaveInterval": 4294967297}})",    2147483647},
    {R"({"appSetting": {"SaveInterval": "-3000000000"}})", -2147483647 - 1},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Table, InitSettingTest, testing::ValuesIn(kInitCases));

// The tolerance for a wrong appSetting does not extend to the root, where an array or number
// raises, nor to an array as the interval itself.
TEST_F(SettingsTest, InitSettingRejectsTypeMisuse) {
    EXPECT_THROW(dev.InitSetting(Parse("[1]")), Json::LogicError);
    EXPECT_THROW(dev.InitSetting(Parse("5")), Json::LogicError);
    EXPECT_THROW(dev.InitSetting(Parse(R"({"appSetting": {"SaveInterval": [1]}})")),
                 Json::LogicError);
    // The interval is unchanged after all three raises, so a failed conversion stores nothing.
    EXPECT_EQ(dev.save_interval_, 28800);
}

// The nested thresholdSetting follows the same rules as a direct update: "S" is not analog but
// still gets its level, and the empty EDelay is sent as 0 and not skipped.
TEST_F(SettingsTest, InitSettingAppliesThresholdSetting) {
    EXPECT_CALL(*controller, SetAlarmEDelay(17u, std::string("S"), FloatEq(0.0f)));
    EXPECT_EQ(dev.InitSetting(Parse(R"({"thresholdSetting": {"S": {"AlarmLevel": 4,
                                                                   "EDelay": ""}}})")),
              1);
    EXPECT_EQ(dev.alarm_levels_["S"], 4);
}

// Device control: each case starts from a level of 1 for signal S and one
// remembered rule.
struct IoCase {
    const char* name;
    int code;
    const char* text;  // nullptr: a null input pointer
    // The marker is -100 because 0 and -1 are real inputs in the table.
    int length;        // -100: the text's own length
    int result;
    bool cache_cleared;
    // The level expected after the call; 1 means the settings were not applied.
    int level_of_s;
};

std::ostream& operator<<(std::ostream& os, const IoCase& c) {
    return os << c.name;
}

class DeviceIoControlTest : public SettingsTest, public testing::WithParamInterface<IoCase> {};

// Codes 310 and 330 parse, apply and then clear the remembered rules. Another code returns 0 and
// touches nothing, even with null input. Input that yields no value returns -1 and leaves both
// level and memory. In the row cut after 6 bytes the parser sees only the opening brace, the key,
// the colon and a blank, so the object is unfinished and the result is -1.
TEST_P(DeviceIoControlTest, ParsesAppliesAndClearsMemory) {
    const IoCase& c = GetParam();
    dev.alarm_levels_["S"] = 1;
    dev.check_cache_["R_1"] = 1.0f;
    // Marker values: the call gets a real output buffer and count, and must leave both as they
    // are.
    int out_ret = 7;
    char out[4] = {'o', 'u', 't', '\0'};
    // strlen runs only for the marker; rows with a null text must therefore give an explicit
    // length.
    const int length = c.length == -100 ? static_cast<int>(std::strlen(c.text)) : c.length;

    EXPECT_EQ(dev.DeviceIoControl(c.code, c.text, length, out, sizeof out, out_ret), c.result);

    EXPECT_EQ(dev.check_cache_.empty(), c.cache_cleared);
    EXPECT_EQ(dev.alarm_levels_["S"], c.level_of_s);
    EXPECT_EQ(out_ret, 7);
    EXPECT_STREQ(out, "out");
}

// clang-format off
const IoCase kIoCases[] = {
    {"empty_length",             310, "{}",                                                        0,    -1, false, 1},
    {"empty_object",             310, "{}",                                                        -100, 0,  true,  1},
    {"code_330",                 330, R"({"S": {"AlarmLevel": 4}})",                               -100, 0,  true,  4},
    {"applies",                  310, R"({"S": {"AlarmLevel": 4}})",                               -100, 0,  true,  4},
    {"number",                   310, "5",                                                         -100, 0,  true,  1},
    {"null",                     310, "null",                                                      -100, 0,  true,  1},
    {"empty_array",              310, "[]",                                                        -100, 0,  true,  1},
    {"trailing_text",            310, "{} x",                                                      -100, 0,  true,  1},
    {"trailing_value",           310, R"({"S": {"AlarmLevel": 4}} {"S": {"AlarmLevel": 5}})",      -100, 0,  true,  4},
    {"blanks_only",              310, " \n\t ",                                                    -100, -1, false, 1},
    {"comment_only",             310, "// nothing here\n/* nor here */",                           -100, -1, false, 1},
    {"comments",                 310, "/* lead */ {\"S\": // level\n {\"AlarmLevel\": 6}} // end", -100, 0,  true,  6},
    {"duplicate_keys_keep_last", 310, R"({"S": {"AlarmLevel": 2, "AlarmLevel": 8}})",              -100, 0,  true,  8},
    {"unclosed",                 310, "{",                                                         -100, -1, false, 1},
    {"cut_by_length",            310, R"({"S": {"AlarmLevel": 4}})",                               6,    -1, false, 1},
    {"other_code",               311, R"({"S": {"AlarmLevel": 4}})",                               -100, 0,  false, 1},
    {"other_code_null_input",    0,   nullptr,                                                     5,    0,  false, 1},
    {"negative_length",          310, "{}",                                                        -1,   -1, false, 1},
    {"null_input_with_length",   310, nullptr,                                                     5,    -1, false, 1},
    {"null_input_zero_length",   310, nullptr,                                                     0,    -1, false, 1},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Table, DeviceIoControlTest, testing::ValuesIn(kIoCases),
                         [](const testing::TestParamInfo<IoCase>& info) {
                             return std::string(info.param.name);
                         });

// The JSON takes up the first 22 of 24 bytes, and two x characters follow. Reading has to be
// bounded by the length, as there is no zero byte to stop at.
TEST_F(SettingsTest, ReloadReadsExactlyTheGivenBytes) {
    // No terminating zero after the text.
    const char bytes[] = {'{', '"', 'S', '"', ':', '{', '"', 'A', 'l', 'a', 'r', 'm',
                          'L', 'e', 'v', 'e', 'l', '"', ':', '3', '}', '}', 'x', 'x'};
    int ret = 0;
    EXPECT_EQ(dev.DeviceIoControl(310, bytes, 22, nullptr, 0, ret), 0);
    EXPECT_EQ(dev.alarm_levels_["S"], 3);
}

// There is no rollback. Signals are applied in ascending order, so A is stored, B raises before
// its entry is created, and C is never reached. The remembered rules are cleared only after
// everything was applied, so both failed reloads leave them.
TEST_F(SettingsTest, ReloadRaisingKeepsWhatWasAppliedAndTheMemory) {
    dev.check_cache_["R_1"] = 1.0f;
    EXPECT_THROW(Reload("[1]"), Json::LogicError);
    EXPECT_EQ(dev.check_cache_.size(), 1u);

    EXPECT_THROW(Reload(R"({"A": {"AlarmLevel": 1}, "B": {"AlarmLevel": [1]},
                           "C": {"AlarmLevel": 3}})"),
                 Json::LogicError);
    EXPECT_EQ(dev.alarm_levels_.count("A"), 1u);
    EXPECT_EQ(dev.alarm_levels_.count("B"), 0u);
    EXPECT_EQ(dev.alarm_levels_.count("C"), 0u);
    EXPECT_EQ(dev.check_cache_.size(), 1u);
}

// The 1100 nested arrays exceed the parser's depth limit, which makes jsoncpp throw RuntimeError
// instead of reporting a parse failure by its return value. The valid settings of S come first in
// the text but are not applied, because the whole document is parsed before anything is stored.
TEST_F(SettingsTest, ReloadNestedTooDeepRaisesBeforeApplying) {
    dev.check_cache_["R_1"] = 1.0f;
    const std::string deep =
        R"({"S": {"AlarmLevel": 5}, "T": )" + std::string(1100, '[') + std::string(1100, ']') + "}";
    EXPECT_THROW(Reload(deep), Json::RuntimeError);
    EXPECT_EQ(dev.alarm_levels_.count("S"), 0u);
    EXPECT_EQ(dev.check_cache_.size(), 1u);
}

// A reload merges into the stored state, key by key, and is not a replacement: B is not named and
// keeps level 2, and A changes its level but keeps its threshold of 1.5.
TEST_F(SettingsTest, ReloadKeepsWhatItDoesNotName) {
    dev.UpdateThresholdSetting(Parse(R"({
        "A": {"AlarmLevel": 1, "AlarmThreshold": 1.5},
        "B": {"AlarmLevel": 2},
        "ABCDEFGHIJKL": {"Threshold": "5", "RelativeVal": "10", "IntervalTime": "60"}})"));
    // This reference is used again after the reload, so the record has to be updated in place and
    // not erased and rebuilt.
    TQRVDevice::BAOSetting& r = dev.ao_report_settings_[kAnalog];
    // Values a reload must carry over; resetting them would lose the point of comparison for later
    // reports.
    r.last_report_time = 1234;
    r.last_report_value = 7.5f;

    // Switching a criterion off, zeroing a delay; an empty limit sends nothing.
    EXPECT_CALL(*controller, SetDeviceThreshold(_, _, _, _, _, _, _)).Times(0);
    EXPECT_CALL(*controller, SetAlarmBDelay(17u, std::string(kAnalog), FloatEq(0.0f)));
    EXPECT_EQ(Reload(R"({"A": {"AlarmLevel": 3},
        "ABCDEFGHIJKL": {"RelativeVal": "", "HLimit": "", "BDelay": " "}})"),
              0);

    EXPECT_EQ(dev.alarm_levels_["A"], 3);
    EXPECT_FLOAT_EQ(dev.alarm_thresholds_["A"], 1.5f);
    EXPECT_EQ(dev.alarm_levels_["B"], 2);
    EXPECT_TRUE(r.threshold_enabled);
    EXPECT_FLOAT_EQ(r.threshold, 5.0f);
    // Empty text both disables the criterion and sets its value to 0, while the two criteria not
    // named stay enabled with their old values.
    EXPECT_FALSE(r.relative_enabled);
    EXPECT_FLOAT_EQ(r.relative_val, 0.0f);
    EXPECT_TRUE(r.interval_enabled);
    EXPECT_FLOAT_EQ(r.interval_time, 60.0f);
    EXPECT_EQ(r.last_report_time, 1234u);
    EXPECT_FLOAT_EQ(r.last_report_value, 7.5f);
}

// Unlike InitSetting, the reload takes the top level as the map of signals. Here "appSetting" and
// "thresholdSetting" are read as signal ids whose members match no known key, so S is never
// reached and the result is still 0.
TEST_F(SettingsTest, ReloadOfAWholeConfigurationTreatsItsKeysAsSignals) {
    EXPECT_EQ(Reload(R"({"appSetting": {"SaveInterval": 5},
                         "thresholdSetting": {"S": {"AlarmLevel": 3}}})"),
              0);
    EXPECT_EQ(dev.save_interval_, 28800);
    EXPECT_EQ(dev.alarm_levels_.count("S"), 0u);
}

TEST_F(SettingsTest, SignalSettingsThatAreNotObjects) {
    // A non-analog signal: nothing happens.
    dev.UpdateThresholdSetting(Parse(R"({"X": 5, "Y": "text", "Z": null, "W": true})"));
    EXPECT_TRUE(dev.alarm_levels_.empty());
    EXPECT_TRUE(dev.ao_report_settings_.empty());

    // Null settings of an analog signal only create its report record.
    dev.UpdateThresholdSetting(Parse(R"({"ABCDEFGHIJKL": null})"));
    // ASSERT stops the test here if the record is missing; otherwise the operator[] below would
    // create it and hide the failure.
    ASSERT_EQ(dev.ao_report_settings_.count(kAnalog), 1u);
    EXPECT_FALSE(dev.ao_report_settings_[kAnalog].threshold_enabled);

    // Any other non-object raises, after the record was created.
    EXPECT_THROW(dev.UpdateThresholdSetting(Parse(R"({"ABCDEFGHIXYZ": 5})")), Json::LogicError);
    // The id matches the nine-character analog prefix, so its record is made before the number 5
    // is asked for members. The exception does not remove it.
    EXPECT_EQ(dev.ao_report_settings_.count("ABCDEFGHIXYZ"), 1u);
}

// The array's element looks like signal settings, but an array has no named members, so it must
// raise and not be taken for a signal. An empty array counts as having nothing to apply.
TEST_F(SettingsTest, NonEmptyArrayOfSettingsRaisesBeforeApplyingAnything) {
    EXPECT_CALL(*controller, SetAlarmBDelay(_, _, _)).Times(0);
    EXPECT_THROW(dev.UpdateThresholdSetting(Parse(R"([{"BDelay": 1}])")), Json::LogicError);
    // Values without members apply nothing.
    for (const char* text : {"null", "5", "\"x\"", "true", "[]"}) {
        dev.UpdateThresholdSetting(Parse(text));
    }
    EXPECT_TRUE(dev.alarm_levels_.empty());
}

// Covers two ways of having no controller: Init was never called, or the test let go of the
// controller after Init. In both cases the update must run to its end, storing level and criteria
// while the limit and delays go nowhere.
TEST(SettingsNoController, StoresLocallyAndDropsControllerSettings) {
    for (bool expired : {false, true}) {
        // A new device for each pass, so values stored in the first cannot satisfy the checks of
        // the second.
        TestVDevice dev;
        auto c = MakeController();
        if (expired) dev.Init(c, 3, Json::Value());
        c.reset();
        dev.ao_signal_ids_ = {"ABCDEFGHIJKL"};
        dev.UpdateThresholdSetting(Parse(R"({"ABCDEFGHIJKL": {"HLimit": 1, "Threshold": 2,
                                         "AlarmLevel": 3, "BDelay": 4, "EDelay": 5}})"));
        EXPECT_EQ(dev.alarm_levels_["ABCDEFGHIJKL"], 3);
        EXPECT_TRUE(dev.ao_report_settings_["ABCDEFGHIJKL"].threshold_enabled);
    }
}

}  // namespace
