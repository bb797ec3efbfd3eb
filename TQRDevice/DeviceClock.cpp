#include <TQRDevice/DeviceClock.h>

#include <time.h>

#include <atomic>

#include <boost/date_time/c_time.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>

namespace tqr {
namespace clock {
namespace {
std::atomic<Source*> g_source{nullptr};

// A function-local static, so that a stamp taken during another file's static
// initialisation finds it built.
const boost::posix_time::ptime& Epoch() {
    static const boost::posix_time::ptime epoch(boost::gregorian::date(1970, 1, 1));
    return epoch;
}

// Local time minus UTC for one second of wall-clock time. Local time moves
// against UTC only on whole seconds (time-zone rules, leap seconds), so the
// offset holds for the whole second. One per thread: devices on different
// threads stamp at once without sharing anything.
struct LocalOffset {
    bool valid;
    std::time_t second;      // UTC second the offset belongs to
    std::int64_t offset_us;  // local minus UTC, in microseconds
};
thread_local LocalOffset t_offset{false, 0, 0};

std::int64_t UtcMicroseconds(std::time_t second) {
    return static_cast<std::int64_t>(second) * 1000000;
}

// The local time of `second` built exactly as microsec_clock::local_time
// builds it (localtime_r, then date and time of day), as an offset from UTC.
std::int64_t ComputeOffset(std::time_t second) {
    std::tm parts;
    const std::tm* local = boost::date_time::c_time::localtime(&second, &parts);
    const boost::posix_time::ptime at(
        boost::gregorian::date(static_cast<unsigned short>(local->tm_year + 1900),
                               static_cast<unsigned short>(local->tm_mon + 1),
                               static_cast<unsigned short>(local->tm_mday)),
        boost::posix_time::time_duration(local->tm_hour, local->tm_min, local->tm_sec));
    return (at - Epoch()).ticks() - UtcMicroseconds(second);
}
}  // namespace

boost::posix_time::ptime SecondLocal() {
    if (Source* s = g_source.load()) return s->SecondLocal();
    return boost::posix_time::second_clock::local_time();
}

boost::posix_time::ptime MicrosecLocal() {
    if (Source* s = g_source.load()) return s->MicrosecLocal();
    timespec ts;
    ::clock_gettime(CLOCK_REALTIME, &ts);  // the clock gettimeofday reads
    LocalOffset& cache = t_offset;
    if (!cache.valid || cache.second != ts.tv_sec) {
        cache.offset_us = ComputeOffset(ts.tv_sec);
        cache.second = ts.tv_sec;
        cache.valid = true;
    }
    return Epoch() + boost::posix_time::microseconds(UtcMicroseconds(ts.tv_sec) + cache.offset_us +
                                                     ts.tv_nsec / 1000);
}

std::time_t SystemTime() {
    if (Source* s = g_source.load()) return s->SystemTime();
    return std::time(nullptr);
}

Source* SetSource(Source* source) {
    return g_source.exchange(source);
}

std::int64_t AgeSeconds(const boost::posix_time::ptime& now,
                        const boost::posix_time::ptime& stamp) {
    const boost::posix_time::time_duration age = now - stamp;
    if (age.is_special()) return age.is_neg_infinity() ? -kMaxAgeSeconds : kMaxAgeSeconds;
    return age.total_seconds();
}

}  // namespace clock
}  // namespace tqr
