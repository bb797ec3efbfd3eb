#pragma once

#include <TQRDevice/Export.h>

#include <ctime>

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

}  // namespace clock
}  // namespace tqr
