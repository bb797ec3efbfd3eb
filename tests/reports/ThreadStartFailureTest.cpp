// A report whose upload thread cannot start must not count as reported.
#include <boost/thread/exceptions.hpp>

#include <gtest/gtest.h>

#include "FailingThreadStart.h"
#include "ReportFixture.h"

namespace {

// Seeds a record that 20.0 is sure to exceed, as the upper bound is 11, with a time of 77 that is
// easy to recognise if left untouched.
class ThreadStartFailureTest : public ReportFixture {
  protected:
    void SetUp() override {
        auto& s = dev_.ao_report_settings_["180100100001"];
        s.threshold_enabled = true;
        s.threshold = 1.0f;
        s.last_report_value = 10.0f;
        s.last_report_time = 77;
        clock_.SetSystem(1750000000);
    }
};

TEST_F(ThreadStartFailureTest, RecordStaysAsBeforeAndTheNextCallReports) {
    {
        // The inner scope ends the failure before the second report is tried.
        FailingThreadStart failing;
        EXPECT_THROW(dev_.CheckAOReport("180100100001", 20.0f), boost::thread_resource_error);
        // Shows that the exception came from a refused thread start.
        EXPECT_GE(FailingThreadStart::Refused(), 1);
    }
    const auto& s = dev_.ao_report_settings_["180100100001"];
    EXPECT_EQ(s.last_report_value, 10.0f);
    EXPECT_EQ(s.last_report_time, 77u);

    // Threads start again: the same value is reported now, and recorded.
    EXPECT_EQ(Ai("180100100001", 20.0f), 1);
    // s is a reference, so it shows the record as the second call left it.
    EXPECT_EQ(s.last_report_value, 20.0f);
    EXPECT_EQ(s.last_report_time, 1750000000u);
    EXPECT_EQ(Ai("180100100001", 20.0f), 0);
}

// No upload starts, so started_ stays 0 and TearDown has none to wait for.
TEST_F(ThreadStartFailureTest, DigitalReportLeavesWithTheError) {
    FailingThreadStart failing;
    EXPECT_THROW(dev_.CheckDIReport("180100100001"), boost::thread_resource_error);
}

}  // namespace
