/*
 * Checks when an analog reading counts as a report: it must lie strictly outside a band around the
 * last reported value, or the interval since the last report must have passed. A table drives one
 * parameterised test that seeds a signal's record, sets the clock, makes one call and inspects the
 * record afterwards. The sequence tests make several calls on one device, so the record left by
 * one call decides the next. Calls go through the fixture's Ai and Di, which count the started
 * uploads that TearDown waits for.
 */
#include <cmath>
#include <ctime>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "ReportFixture.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// A present-day time that a float holds exactly (a multiple of 128 s).
constexpr std::time_t kB = 1750000000;
// Floats between 2^30 and 2^31 are 128 apart, so a base off that grid would shift the rounding the
// interval cases rely on. 1750000000 is 13671875 * 128.
static_assert(kB % 128 == 0, "kB must be exact in single precision");

// The members are filled by position, both in the helpers below and in the table rows with several
// criteria, so their order must not change.
struct Criteria {
    bool threshold_on;
    float threshold;
    bool relative_on;
    float relative;
    bool interval_on;
    float interval_min;
};

constexpr Criteria kThreshold(float t) {
    return {true, t, false, 0, false, 0};
}
constexpr Criteria kRelative(float r) {
    return {false, 0, true, r, false, 0};
}
constexpr Criteria kInterval(float m) {
    return {false, 0, false, 0, true, m};
}

// The first part is the record before the call, then come the clock and the reading. The expected
// number is both the return value and the choice between an updated and an untouched record.
struct CriteriaCase {
    const char* name;
    Criteria criteria;
    float last_value;
    std::uint32_t last_time;
    std::time_t now;
    float value;
    int expected;
};

// Lets GoogleTest print a failing case by its name instead of as raw bytes.
std::ostream& operator<<(std::ostream& os, const CriteriaCase& c) {
    return os << c.name;
}

// Bounds are exclusive: with last value 50 and 10 percent the band is 45 to 55, so 55.0 stays
// quiet and 55.01 reports. Times are compared as floats, where a tie goes to the even multiple of
// 128: kB + 64 rounds up to kB + 128, but kB + 192 rounds down to it. For 10 minutes the due time
// kB + 600 becomes kB + 640, and so does a clock at kB + 600, which is therefore not later.
const CriteriaCase kCases[] = {
    // First value (last reported 0.0 at time 0).
    {"threshold_first_above", kThreshold(2), 0, 0, kB, 2.5f, 1},
    {"threshold_first_exact_upper", kThreshold(2), 0, 0, kB, 2.0f, 0},
    {"threshold_first_exact_lower", kThreshold(2), 0, 0, kB, -2.0f, 0},
    {"threshold_first_below", kThreshold(2), 0, 0, kB, -2.5f, 1},
    {"relative_first_zero", kRelative(10), 0, 0, kB, 0.0f, 0},
    {"relative_first_tiny_positive", kRelative(10), 0, 0, kB, 0.001f, 1},
    {"relative_first_tiny_negative", kRelative(10), 0, 0, kB, -0.001f, 1},
    {"interval_first_call", kInterval(10), 0, 0, kB, 5.0f, 1},
    // Bounds around an earlier report.
    {"threshold_on_upper_bound", kThreshold(1), 10, 0, kB, 11.0f, 0},
    {"threshold_past_lower_bound", kThreshold(1), 10, 0, kB, 8.9f, 1},
    {"relative_on_upper_bound", kRelative(10), 50, 0, kB, 55.0f, 0},
    {"relative_past_upper_bound", kRelative(10), 50, 0, kB, 55.01f, 1},
    {"relative_on_lower_bound", kRelative(10), 50, 0, kB, 45.0f, 0},
    {"relative_past_lower_bound", kRelative(10), 50, 0, kB, 44.99f, 1},
    // In single precision 0.1 + 0.2 is exactly 0.3 (in double it is below).
    {"threshold_sum_in_single_precision", kThreshold(0.2f), 0.1f, 0, kB, 0.3f, 0},
    // The upper bound rounded to float equals the value (in double it is below).
    {"relative_bound_in_single_precision", kRelative(5), 0.37f, 0, kB, 0.37f * 105.0f / 100.0f, 0},
    // Negative last values.
    {"threshold_negative_last_inside", kThreshold(1), -10, 0, kB, -10.9f, 0},
    {"threshold_negative_last_above", kThreshold(1), -10, 0, kB, -8.5f, 1},
    {"threshold_negative_last_below", kThreshold(1), -10, 0, kB, -11.5f, 1},
    // Upper bound -55 lies below lower bound -45: every value is reported.
    {"relative_negative_last_same_value", kRelative(10), -50, 0, kB, -50.0f, 1},
    {"relative_negative_last_at_upper", kRelative(10), -50, 0, kB, -55.0f, 1},
    {"relative_negative_last_at_lower", kRelative(10), -50, 0, kB, -45.0f, 1},
    // NaN meets neither Threshold nor RelativeVal, as value or as last value.
    {"threshold_nan_value", kThreshold(1), 0, 0, kB, kNaN, 0},
    {"relative_nan_value", kRelative(10), 5, 0, kB, kNaN, 0},
    {"threshold_nan_last", kThreshold(1), kNaN, 0, kB, 1000.0f, 0},
    {"relative_nan_last", kRelative(10), kNaN, 0, kB, -1000.0f, 0},
    {"interval_nan_value_elapsed", kInterval(1), 0, 0, kB, kNaN, 1},
    // Interval in 128-second steps: B + 60 rounds back to B.
    {"interval_1min_63s", kInterval(1), 0, kB, kB + 63, 1.0f, 0},
    {"interval_1min_64s_rounds_up", kInterval(1), 0, kB, kB + 64, 1.0f, 1},
    {"interval_1min_same_second", kInterval(1), 0, kB, kB, 1.0f, 0},
    // B + 120 rounds to B + 128; now must round to B + 256.
    {"interval_2min_192s", kInterval(2), 0, kB, kB + 192, 1.0f, 0},
    {"interval_2min_193s", kInterval(2), 0, kB, kB + 193, 1.0f, 1},
    {"interval_10min_exact", kInterval(10), 0, kB, kB + 600, 1.0f, 0},
    {"interval_10min_next_step", kInterval(10), 0, kB, kB + 600 + 128, 1.0f, 1},
    // Several criteria: any one is enough.
    {"several_only_interval_met", {true, 5, true, 50, true, 10}, 1, kB - 1000, kB, 1.5f, 1},
    {"several_only_threshold_met", {true, 5, true, 1000, true, 10}, 1, kB, kB, 7.0f, 1},
    {"several_none_met", {true, 5, true, 50, true, 10}, 1, kB, kB, 1.2f, 0},
    {"no_criteria", {false, 5, false, 5, false, 5}, 0, 0, kB, 100.0f, 0},
};

class CriteriaTest : public ReportFixture, public testing::WithParamInterface<CriteriaCase> {};

// Each row runs on a new fixture, so no record or upload carries over from another row.
TEST_P(CriteriaTest, ReportsOnlyWhenACriterionIsStrictlyMet) {
    const CriteriaCase& c = GetParam();
    auto& s = dev_.ao_report_settings_["AI0000000001"];
    s.threshold_enabled = c.criteria.threshold_on;
    s.threshold = c.criteria.threshold;
    s.relative_enabled = c.criteria.relative_on;
    s.relative_val = c.criteria.relative;
    s.interval_enabled = c.criteria.interval_on;
    s.interval_time = c.criteria.interval_min;
    s.last_report_value = c.last_value;
    s.last_report_time = c.last_time;
    // The clock has to be set before the call, since the interval check and the recorded time both
    // depend on it.
    clock_.SetSystem(c.now);

    EXPECT_EQ(Ai("AI0000000001", c.value), c.expected);

    const auto& after = dev_.ao_report_settings_.at("AI0000000001");
    if (c.expected == 1) {
        EXPECT_EQ(after.last_report_time, static_cast<std::uint32_t>(c.now));
        // NaN is unequal to itself, so EXPECT_EQ would fail even when the NaN was recorded
        // correctly.
        if (std::isnan(c.value)) {
            EXPECT_TRUE(std::isnan(after.last_report_value));
        } else {
            EXPECT_EQ(after.last_report_value, c.value);
        }
    } else {
        // A reading that is not reported must leave both fields alone; otherwise the reference
        // point would creep along with the readings.
        EXPECT_EQ(after.last_report_time, c.last_time);
        if (std::isnan(c.last_value)) {
            EXPECT_TRUE(std::isnan(after.last_report_value));
        } else {
            EXPECT_EQ(after.last_report_value, c.last_value);
        }
    }
}

// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Table, CriteriaTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<CriteriaCase>& info) {
                             return std::string(info.param.name);
                         });

using ReportSequence = ReportFixture;

// With no criterion enabled even a huge jump returns 0, yet the lookup leaves a default record
// behind.
TEST_F(ReportSequence, SignalWithoutSettingsGetsAZeroRecordAndIsNeverReported) {
    EXPECT_EQ(Ai("AI0000000009", 1e9f), 0);
    EXPECT_EQ(Ai("AI0000000009", -1e9f), 0);
    // Stops here if the record is missing, because at() below would throw.
    ASSERT_EQ(dev_.ao_report_settings_.count("AI0000000009"), 1u);
    const auto& s = dev_.ao_report_settings_.at("AI0000000009");
    EXPECT_FALSE(s.threshold_enabled || s.relative_enabled || s.interval_enabled);
    EXPECT_EQ(s.threshold, 0.0f);
    EXPECT_EQ(s.relative_val, 0.0f);
    EXPECT_EQ(s.interval_time, 0.0f);
    EXPECT_EQ(s.last_report_time, 0u);
    EXPECT_EQ(s.last_report_value, 0.0f);
}

TEST_F(ReportSequence, SlowDriftIsJudgedAgainstTheLastReportedValue) {
    auto& s = dev_.ao_report_settings_["AI0000000001"];
    s.threshold_enabled = true;
    s.threshold = 1.0f;
    EXPECT_EQ(Ai("AI0000000001", 10.0f), 1);
    EXPECT_EQ(Ai("AI0000000001", 10.5f), 0);
    EXPECT_EQ(Ai("AI0000000001", 10.9f), 0);
    EXPECT_EQ(Ai("AI0000000001", 11.2f), 1);
    EXPECT_EQ(dev_.ao_report_settings_.at("AI0000000001").last_report_value, 11.2f);
}

// Once NaN is the last value, comparisons with bounds derived from it are false, so even 1000 and
// -1000 are quiet. The interval ignores values and gets the signal going again by recording 3.0.
// Then the threshold band is 2 to 4 and the relative band 1.5 to 4.5, so 4.5 passes the threshold
// alone.
TEST_F(ReportSequence, AfterANaNReportOnlyTheIntervalReportsAgain) {
    auto& s = dev_.ao_report_settings_["AI0000000001"];
    s.threshold_enabled = true;
    s.threshold = 1.0f;
    s.relative_enabled = true;
    s.relative_val = 50.0f;
    s.interval_enabled = true;
    s.interval_time = 10.0f;
    clock_.SetSystem(kB);

    EXPECT_EQ(Ai("AI0000000001", kNaN), 1);  // first call: interval since time 0
    EXPECT_EQ(Ai("AI0000000001", 1000.0f), 0);
    EXPECT_EQ(Ai("AI0000000001", -1000.0f), 0);
    clock_.SetSystem(kB + 600 + 128);
    EXPECT_EQ(Ai("AI0000000001", 3.0f), 1);
    EXPECT_EQ(Ai("AI0000000001", 3.5f), 0);
    EXPECT_EQ(Ai("AI0000000001", 4.5f), 1);  // the threshold works again
}

// The second load must not reset the last value. With 5.0 kept, 5.5 lies inside 4 to 6; had it
// gone back to 0, 5.5 would be reported again.
TEST_F(ReportSequence, SettingsReloadKeepsTheLastReport) {
    Json::Value settings;
    settings["Threshold"] = 1.0;
    dev_.SetAOReportSetting("AI0000000001", settings);
    ASSERT_TRUE(dev_.ao_report_settings_.at("AI0000000001").threshold_enabled);
    EXPECT_EQ(Ai("AI0000000001", 5.0f), 1);
    dev_.SetAOReportSetting("AI0000000001", settings);
    EXPECT_EQ(dev_.ao_report_settings_.at("AI0000000001").last_report_value, 5.0f);
    EXPECT_EQ(Ai("AI0000000001", 5.5f), 0);
}

// Digital signals have no criteria to meet, so repeated calls for one signal each return 1 and
// each send a request.
TEST_F(ReportSequence, DigitalReportsEveryCallAndKeepsNoRecord) {
    EXPECT_EQ(Di("DI0000000001"), 1);
    EXPECT_EQ(Di("DI0000000001"), 1);
    EXPECT_EQ(Di("DI0000000001"), 1);
    EXPECT_TRUE(dev_.ao_report_settings_.empty());
    ASSERT_TRUE(server_->WaitForRequests(3, std::chrono::seconds(30)));
}

}  // namespace
