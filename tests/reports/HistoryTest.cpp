/*
 * Tests how a TestVDevice decides to save its history and where a threshold job runs, with a mock
 * controller and a clock set by hand. The fixture gives the device its controller and type; SaveAt
 * then moves the clock, makes one call and returns the printed line, which is compared with the
 * one Line builds. The table cases run a series of such calls on one device, so a save in one step
 * changes the difference seen in the next. The later tests cover a device with no controller, or
 * with one already destroyed.
 */
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "LoopbackServer.h"
#include "support/TestClock.h"
#include "support/TestDevices.h"

using testing::_;
using testing::Eq;
using testing::Return;

namespace {

const boost::posix_time::ptime kT0 = TestClock::Time("2026-03-01 10:00:00");
// The special value sits at the top of the 64-bit microsecond count: 9223372036854775807 / 1000000
// leaves 9223372036854. A device that has not saved yet therefore shows this difference, which
// exceeds the ordinary intervals in the table.
constexpr std::int64_t kNever = 9223372036854;  // whole seconds of not-a-date-time

std::string Line(unsigned data_id, std::int64_t diff, int interval) {
    return "TQRVDevice::SaveDeviceHistory data_id:" + std::to_string(data_id) +
           " diff:" + std::to_string(diff) + " save_interval_:" + std::to_string(interval) + "\n";
}

class HistoryTest : public testing::Test {
  protected:
    HistoryTest() : clock_(kT0) {
        dev_.Init(controller_, 12, Json::Value());
        dev_.device_type_ = "PSU";
    }

    // One call at kT0 + offset seconds; returns what it printed.
    std::string SaveAt(long offset, bool saves) {
        clock_.Set(kT0 + boost::posix_time::seconds(offset));
        // Eq(data_) compares the pointer, as the array decays to one, so the device has to hand on
        // the caller's own buffer. Times(0) matters too: on a NiceMock a call without an
        // expectation would pass silently.
        EXPECT_CALL(*controller_, SaveDeviceHistory(12u, "PSU", Eq(data_), 3u))
            .Times(saves ? 1 : 0);
        CoutCapture capture;
        EXPECT_EQ(dev_.SaveDeviceHistory(data_, 3), 0);
        // Checked and cleared per call, so a save in the wrong step fails in that step and cannot
        // be made up for by a later one.
        testing::Mock::VerifyAndClearExpectations(controller_.get());
        return capture.Text();
    }

    // Members are built in this order and destroyed in reverse: the clock is set before the device
    // exists, and the device goes before its controller.
    const unsigned char data_[3] = {1, 2, 3};
    TestClock clock_;
    std::shared_ptr<testing::NiceMock<MockController>> controller_ = MakeController();
    TestVDevice dev_;
};

struct Step {
    long offset;  // seconds after kT0
    // Seconds since the last save, not since the last call. In clock_set_back the step at -3600
    // does not save, so the step at 100 still measures from 0 and prints 100.
    std::int64_t diff;
    // Without force a save needs a difference strictly above the interval: 28800 against 28800
    // does not save, 28801 does, and the call one second later prints 1. With interval -5 the same
    // comparison rejects -5 and accepts -4. Interval 0 turns saving off unless force is set.
    bool saves;
};

struct HistoryCase {
    const char* name;
    int interval;
    bool force;
    bool force2;
    std::vector<Step> steps;
};

// Lets the test framework show a case by its name in messages instead of dumping the bytes of the
// struct.
std::ostream& operator<<(std::ostream& os, const HistoryCase& c) {
    return os << c.name;
}

class HistorySequence : public HistoryTest, public testing::WithParamInterface<HistoryCase> {};

TEST_P(HistorySequence, SavesWhenTheIntervalIsExceededOrForced) {
    const HistoryCase& c = GetParam();
    dev_.save_interval_ = c.interval;
    dev_.force_history_save_ = c.force;
    dev_.force_history_save2_ = c.force2;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        const Step& step = c.steps[i];
        // SaveAt is shared by the steps, so without this a failure inside it would not tell which
        // step it belongs to.
        SCOPED_TRACE("step " + std::to_string(i));
        EXPECT_EQ(SaveAt(step.offset, step.saves), Line(12, step.diff, c.interval));
    }
}

// clang-format off
const HistoryCase kHistoryCases[] = {
    {"first_save_then_ten_seconds",        28800, false, false,
     {{0, kNever, true}, {10, 10, false}}},
    {"exact_interval_then_one_more",       28800, false, false,
     {{0, kNever, true}, {28800, 28800, false}, {28801, 28801, true}, {28802, 1, false}}},
    {"interval_zero_never_saves",          0,     false, false,
     {{0, kNever, false}, {100000, kNever, false}}},
    {"forced_with_interval_zero",          0,     true,  false,
     {{0, kNever, true}, {1, 1, true}, {1, 0, true}}},
    {"second_force_flag",                  28800, false, true,
     {{0, kNever, true}, {5, 5, true}}},
    {"negative_interval_saves_every_call", -5,    false, false,
     {{0, kNever, true}, {0, 0, true}, {3, 3, true}}},
    {"negative_interval_clock_back",       -5,    false, false,
     {{0, kNever, true}, {-5, -5, false}, {-10, -10, false}, {-4, -4, true}}},
    {"clock_set_back",                     100,   false, false,
     {{0, kNever, true}, {-3600, -3600, false}, {100, 100, false}, {101, 101, true}}},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Table, HistorySequence, testing::ValuesIn(kHistoryCases),
                         [](const testing::TestParamInfo<HistoryCase>& info) {
                             // The framework accepts only letters, digits and underscores here,
                             // and the names have to differ within the table.
                             return std::string(info.param.name);
                         });

TEST_F(HistoryTest, FirstSaveMovesTheLastSaveTimeAndPassesTheBytesUnchanged) {
    // No interval is set by this test, so 28800 has to be the value in place after Init.
    EXPECT_EQ(SaveAt(0, true), Line(12, kNever, 28800));
    EXPECT_EQ(dev_.last_history_time_, kT0);
}

TEST_F(HistoryTest, ZeroLengthIsPassedLikeAnyOther) {
    EXPECT_CALL(*controller_, SaveDeviceHistory(12u, "PSU", Eq(data_), 0u)).Times(1);
    CoutCapture capture;
    EXPECT_EQ(dev_.SaveDeviceHistory(data_, 0), 0);
}

TEST_F(HistoryTest, DataIdIsPrintedUnsigned) {
    // Above 2147483647, the largest signed 32-bit number; printed as signed it would come out as
    // -294967296.
    dev_.data_id_ = 4000000000u;
    EXPECT_CALL(*controller_, SaveDeviceHistory(4000000000u, _, _, _)).Times(1);
    CoutCapture capture;
    dev_.SaveDeviceHistory(data_, 3);
    EXPECT_EQ(capture.Text(), Line(4000000000u, kNever, 28800));
}

TEST_F(HistoryTest, ThrowingControllerHasTheTimeSetAndIsReleased) {
    EXPECT_CALL(*controller_, SaveDeviceHistory(_, _, _, _))
        .WillOnce(testing::Throw(std::runtime_error("disk full")));
    CoutCapture capture;
    EXPECT_THROW(dev_.SaveDeviceHistory(data_, 3), std::runtime_error);
    // The line is printed and the time moved before the controller is called, so both remain
    // although the save failed. The next call would measure from kT0.
    EXPECT_EQ(capture.Text(), Line(12, kNever, 28800));
    EXPECT_EQ(dev_.last_history_time_, kT0);
    // Any reference the device took for the call has to be dropped while the exception unwinds,
    // leaving the fixture's own.
    EXPECT_EQ(controller_.use_count(), 1);
}

TEST(HistoryNoController, NeitherPrintsNorSaves) {
    TestClock clock(kT0);
    const unsigned char data[1] = {9};
    TestVDevice never_set;
    TestVDevice expired;
    {
        auto controller = MakeController();
        // The device does not keep the controller alive: the sole owner ends with this block, so
        // the later calls find it gone.
        expired.Init(controller, 3, Json::Value());
    }
    for (TestVDevice* dev : {&never_set, &expired}) {
        // Forced, so that the interval cannot be the reason why nothing is saved; what remains is
        // the absent controller.
        dev->force_history_save_ = true;
        CoutCapture capture;
        EXPECT_EQ(dev->SaveDeviceHistory(data, 1), 0);
        EXPECT_EQ(capture.Text(), "");
        EXPECT_TRUE(dev->last_history_time_.is_not_a_date_time());
    }
}

TEST(ThresholdWork, WithoutAControllerTheJobRunsAtOnceOnTheCaller) {
    TestVDevice never_set;
    TestVDevice expired;
    {
        auto controller = MakeController();
        expired.Init(controller, 3, Json::Value());
    }
    for (TestVDevice* dev : {&never_set, &expired}) {
        int runs = 0;
        std::thread::id ran_on;
        dev->CheckThresholdWork([&] {
            ++runs;
            ran_on = std::this_thread::get_id();
        });
        EXPECT_EQ(runs, 1);
        // Compared with the current thread, so a job run on a helper thread and waited for would
        // fail here.
        EXPECT_EQ(ran_on, std::this_thread::get_id());
    }
}

TEST(ThresholdWork, WithoutAControllerJobFailuresReachTheCaller) {
    TestVDevice dev;
    EXPECT_THROW(dev.CheckThresholdWork([] { throw std::logic_error("job"); }), std::logic_error);
    // An empty function is called like any other job, and that call itself throws
    // bad_function_call.
    EXPECT_THROW(dev.CheckThresholdWork(std::function<void()>()), std::bad_function_call);
}

TEST(ThresholdWork, WithAControllerTheJobIsHandedOverNotRun) {
    auto controller = MakeController();
    TestVDevice dev;
    dev.Init(controller, 3, Json::Value());
    std::function<void()> handed;
    EXPECT_CALL(*controller, CheckThresholdWork(_)).WillOnce([&](std::function<void()> job) {
        // Keeps a copy beyond the call, so the test can run the job later and show that it is
        // still complete.
        handed = job;
        return 1;
    });
    int runs = 0;
    dev.CheckThresholdWork([&] { ++runs; });
    EXPECT_EQ(runs, 0);
    // The device must not hold on to the controller after handing the job over.
    EXPECT_EQ(controller.use_count(), 1);
    ASSERT_TRUE(handed);
    handed();
    EXPECT_EQ(runs, 1);
}

TEST(ThresholdWork, WithAControllerAnEmptyJobIsHandedOverToo) {
    auto controller = MakeController();
    TestVDevice dev;
    dev.Init(controller, 3, Json::Value());
    // The mock does not run the job, so bad_function_call could only come from the device calling
    // it itself.
    EXPECT_CALL(*controller, CheckThresholdWork(_)).Times(1);
    EXPECT_NO_THROW(dev.CheckThresholdWork(std::function<void()>()));
}

}  // namespace
