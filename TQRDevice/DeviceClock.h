#pragma once

#include <TQRDevice/Export.h>

#include <cstdint>
#include <ctime>
#include <limits>

#include <boost/date_time/posix_time/posix_time_types.hpp>

// The device layer reads every clock through here, so that tests can fix the
// time exactly instead of sleeping.
namespace tqr {
namespace clock {

class TQR_EXPORT Source {
  public:
    virtual ~Source() = default;
    virtual boost::posix_time::ptime SecondLocal() = 0;
    virtual boost::posix_time::ptime MicrosecLocal() = 0;
    virtual std::time_t SystemTime() = 0;
};

// Local wall clock to the whole second (second_clock::local_time).
TQR_EXPORT boost::posix_time::ptime SecondLocal();
// Local wall clock with microseconds: the same value as
// microsec_clock::local_time, but the local-time conversion runs once per
// second of wall-clock time and thread, not on every call. A change of the
// time zone (setenv("TZ") and tzset) shows from the next second on.
TQR_EXPORT boost::posix_time::ptime MicrosecLocal();
// System time in whole seconds since the epoch (time()).
TQR_EXPORT std::time_t SystemTime();

// Replaces the time source; nullptr restores the system clocks. Returns the
// previous source. Meant for tests only.
TQR_EXPORT Source* SetSource(Source* source);

// The largest whole-second count a time_duration holds (its tick range divided
// by the ticks per second); the age of a stamp saturates at plus or minus this.
constexpr std::int64_t kMaxAgeSeconds = std::numeric_limits<std::int64_t>::max() / 1000000;

// The age of `stamp` at `now`: the whole seconds of now - stamp, signed and
// truncated toward zero (a stamp ahead of `now` gives a negative age). When the
// difference is a special value:
//   stamp never set (not-a-date-time) or at minus infinity: kMaxAgeSeconds,
//     older than any limit;
//   stamp at plus infinity: -kMaxAgeSeconds, younger than any limit.
// A special `now` (only a test clock gives one) follows Boost's arithmetic on
// the difference: not-a-date-time and plus infinity give kMaxAgeSeconds, minus
// infinity -kMaxAgeSeconds. These are the tick counts of the special durations
// divided by the ticks per second, so the rule agrees with ticks() / 1000000.
TQR_EXPORT std::int64_t AgeSeconds(const boost::posix_time::ptime& now,
                                   const boost::posix_time::ptime& stamp);

}  // namespace clock
}  // namespace tqr
