#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <TQRDevice/DeviceClock.h>

#include "support/TestClock.h"

namespace {

using boost::posix_time::microseconds;
using boost::posix_time::ptime;
using boost::posix_time::seconds;

// ---- The age of a stamp ----

const ptime kNow = TestClock::Time("2026-03-01 10:00:00");
constexpr std::int64_t kMax = 9223372036854;

struct AgeCase {
    const char* name;
    ptime now;
    ptime stamp;
    std::int64_t age;
};

class StampAge : public testing::TestWithParam<AgeCase> {};

TEST_P(StampAge, WholeSecondsTruncatedTowardZero) {
    const AgeCase& c = GetParam();
    EXPECT_EQ(tqr::clock::AgeSeconds(c.now, c.stamp), c.age);
    // The history save printed the tick count divided by the ticks per
    // second; the rule gives that number in every case.
    const boost::posix_time::time_duration d = c.now - c.stamp;
    EXPECT_EQ(tqr::clock::AgeSeconds(c.now, c.stamp),
              d.ticks() / boost::posix_time::time_duration::ticks_per_second());
}

const ptime kNever(boost::posix_time::not_a_date_time);
const ptime kNegInf(boost::posix_time::neg_infin);
const ptime kPosInf(boost::posix_time::pos_infin);

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, StampAge, testing::Values(
    AgeCase{"never_set",          kNow,    kNever,                            kMax},
    AgeCase{"minus_infinity",     kNow,    kNegInf,                           kMax},
    AgeCase{"plus_infinity",      kNow,    kPosInf,                           -kMax},
    AgeCase{"now",                kNow,    kNow,                              0},
    AgeCase{"one_us_ahead",       kNow,    kNow + microseconds(1),            0},
    AgeCase{"one_us_back",        kNow,    kNow - microseconds(1),            0},
    AgeCase{"29_999999_s_back",   kNow,    kNow - microseconds(29999999),     29},
    AgeCase{"30_s_back",          kNow,    kNow - seconds(30),                30},
    AgeCase{"1_5_s_ahead",        kNow,    kNow + microseconds(1500000),      -1},
    AgeCase{"30_s_ahead",         kNow,    kNow + seconds(30),                -30},
    AgeCase{"one_day_back",       kNow,    kNow - seconds(86400),             86400},
    AgeCase{"now_never_set",      kNever,  kNow,                              kMax},
    AgeCase{"now_plus_infinity",  kPosInf, kNow,                              kMax},
    AgeCase{"now_minus_infinity", kNegInf, kNow,                              -kMax},
    AgeCase{"both_plus_infinity", kPosInf, kPosInf,                           kMax}),
    [](const testing::TestParamInfo<AgeCase>& info) { return std::string(info.param.name); });
// clang-format on

TEST(StampAgeLimit, IsTheLargestWholeSecondsOfADuration) {
    EXPECT_EQ(tqr::clock::kMaxAgeSeconds, kMax);
}

// ---- The microsecond clock against Boost's ----

// Sleeps until shortly before the next second of wall-clock time, so that a
// short loop afterwards crosses it.
void SleepUntilJustBeforeNextSecond() {
    timespec ts;
    ::clock_gettime(CLOCK_REALTIME, &ts);
    const long left_ns = 1000000000L - ts.tv_nsec;
    const long margin_ns = 20000000L;
    if (left_ns > margin_ns)
        std::this_thread::sleep_for(std::chrono::nanoseconds(left_ns - margin_ns));
}

// Reads our clock between two readings of Boost's and checks that it lies
// between them (equal to both when they agree). Returns our reading.
ptime CheckBracketed() {
    const ptime before = boost::posix_time::microsec_clock::local_time();
    const ptime ours = tqr::clock::MicrosecLocal();
    const ptime after = boost::posix_time::microsec_clock::local_time();
    EXPECT_LE(before, ours);
    EXPECT_LE(ours, after);
    return ours;
}

// Stamps from shortly before a second boundary until the reading has crossed
// it (giving up after a few seconds).
void StampAcrossASecond() {
    SleepUntilJustBeforeNextSecond();
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    const ptime first = CheckBracketed();
    ptime last = first;
    while (last.time_of_day().seconds() == first.time_of_day().seconds() &&
           std::chrono::steady_clock::now() < give_up && !testing::Test::HasFailure())
        last = CheckBracketed();
    for (int i = 0; i < 1000 && !testing::Test::HasFailure(); ++i) CheckBracketed();
    EXPECT_NE(first.time_of_day().seconds(), last.time_of_day().seconds());
}

// A thread that has not read the clock yet has nothing cached, so a zone set
// before its first reading holds from that reading on.
template <typename F>
void OnFreshThread(F f) {
    std::thread t(f);
    t.join();
}

// Sets TZ for the test and restores it after.
class LocalZone : public testing::Test {
  protected:
    void SetUp() override {
        const char* tz = ::getenv("TZ");
        had_tz_ = tz != nullptr;
        if (had_tz_) saved_tz_ = tz;
    }
    void TearDown() override {
        if (had_tz_)
            ::setenv("TZ", saved_tz_.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    static void Zone(const char* tz) {
        ::setenv("TZ", tz, 1);
        ::tzset();
    }

  private:
    bool had_tz_ = false;
    std::string saved_tz_;
};

TEST_F(LocalZone, MatchesBoostAcrossASecondBoundary) {
    OnFreshThread([] {
        Zone("XST-5:30");
        StampAcrossASecond();
    });
}

TEST_F(LocalZone, ZoneChangeShowsFromTheNextSecond) {
    OnFreshThread([] {
        Zone("UTC0");
        const ptime utc = CheckBracketed();
        Zone("XST-5:30");
        // The thread's cache may keep the old offset until the second it was
        // computed for is over.
        SleepUntilJustBeforeNextSecond();
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        const ptime shifted = CheckBracketed();
        const boost::posix_time::time_duration moved = shifted - utc;
        EXPECT_GE(moved, boost::posix_time::hours(5) + boost::posix_time::minutes(30));
        EXPECT_LT(moved, boost::posix_time::hours(5) + boost::posix_time::minutes(31));
    });
}

TEST(MicrosecClock, TestSourceComesFirst) {
    TestClock clock(TestClock::Time("2026-03-01 10:00:05.900001"));
    EXPECT_EQ(tqr::clock::MicrosecLocal(), TestClock::Time("2026-03-01 10:00:05.900001"));
}

// Devices on different threads stamp at the same time; each thread's reading
// must still be Boost's (run under ThreadSanitizer too).
TEST(MicrosecClock, ThreadsStampAtOnce) {
    constexpr int kThreads = 4;
    std::atomic<int> bad{0};
    std::atomic<int> crossed{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&] {
            while (!go.load()) std::this_thread::yield();
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(3);
            const ptime first = tqr::clock::MicrosecLocal();
            ptime last = first;
            for (int n = 0;
                 n < 2000 || (last.time_of_day().seconds() == first.time_of_day().seconds() &&
                              std::chrono::steady_clock::now() < give_up);
                 ++n) {
                const ptime before = boost::posix_time::microsec_clock::local_time();
                last = tqr::clock::MicrosecLocal();
                const ptime after = boost::posix_time::microsec_clock::local_time();
                if (last < before || after < last) bad.fetch_add(1);
            }
            if (first.time_of_day().seconds() != last.time_of_day().seconds()) crossed.fetch_add(1);
        });
    }
    SleepUntilJustBeforeNextSecond();
    go.store(true);
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(crossed.load(), kThreads);
}

}  // namespace
