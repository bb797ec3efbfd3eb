/*
 * Puts a settable time source in place of the device layer's current one while an object lives,
 * then puts the former one back. Local time and system time are held apart, so moving one leaves
 * the other still. Nested instances must be destroyed in reverse order of creation, or a destroyed
 * source could be reinstalled.
 */
#pragma once

#include <ctime>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <TQRDevice/DeviceClock.h>

// Fixes the device layer's clocks for the lifetime of the object. The second
// clock reads the set time truncated to whole seconds, as the real one does.
class TestClock : public tqr::clock::Source {
  public:
    explicit TestClock(boost::posix_time::ptime now = Time("2026-03-01 10:00:00"),
                       std::time_t system = 1750000000)
        : now_(now), system_(system) {
        // Installed in the body, once both times are set, so a read through the source cannot see
        // uninitialised values.
        previous_ = tqr::clock::SetSource(this);
    }
    ~TestClock() override { tqr::clock::SetSource(previous_); }
    TestClock(const TestClock&) = delete;
    TestClock& operator=(const TestClock&) = delete;

    static boost::posix_time::ptime Time(const char* text) {
        return boost::posix_time::time_from_string(text);
    }

    void Set(boost::posix_time::ptime now) { now_ = now; }
    void Set(const char* text) { now_ = Time(text); }
    void Advance(boost::posix_time::time_duration d) { now_ += d; }
    void AdvanceSeconds(long s) { now_ += boost::posix_time::seconds(s); }
    void SetSystem(std::time_t t) { system_ = t; }
    void AdvanceSystem(std::time_t s) { system_ += s; }

    boost::posix_time::ptime SecondLocal() override {
        // Special values such as not_a_date_time have no usable time of day, so they are returned
        // before being split into fields.
        if (now_.is_special()) return now_;
        const auto tod = now_.time_of_day();
        // Rebuilding from hours, minutes and seconds drops the fraction: 10:00:00.750 reads as
        // 10:00:00 here, while MicrosecLocal still gives .750.
        return boost::posix_time::ptime(
            now_.date(),
            boost::posix_time::time_duration(tod.hours(), tod.minutes(), tod.seconds()));
    }
    boost::posix_time::ptime MicrosecLocal() override { return now_; }
    std::time_t SystemTime() override { return system_; }

  private:
    boost::posix_time::ptime now_;
    std::time_t system_;
    tqr::clock::Source* previous_ = nullptr;
};
