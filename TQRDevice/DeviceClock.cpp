#include <TQRDevice/DeviceClock.h>

#include <atomic>

#include <boost/date_time/posix_time/posix_time.hpp>

namespace tqr {
namespace clock {
namespace {
std::atomic<Source*> g_source{nullptr};
}

boost::posix_time::ptime SecondLocal() {
    if (Source* s = g_source.load()) return s->SecondLocal();
    return boost::posix_time::second_clock::local_time();
}

boost::posix_time::ptime MicrosecLocal() {
    if (Source* s = g_source.load()) return s->MicrosecLocal();
    return boost::posix_time::microsec_clock::local_time();
}

std::time_t SystemTime() {
    if (Source* s = g_source.load()) return s->SystemTime();
    return std::time(nullptr);
}

Source* SetSource(Source* source) {
    return g_source.exchange(source);
}

}  // namespace clock
}  // namespace tqr
