// History saving at most once per interval, and jobs handed to the controller.
#include <TQRDevice/TQRVDevice.h>

#include <cstdint>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <TQRDevice/DeviceClock.h>
#include <TQRDevice/internal/OutputLine.h>

int TQRVDevice::SaveDeviceHistory(const unsigned char* data, unsigned int length) {
    CallController([&](TQRController& c) {
        const boost::posix_time::ptime now = tqr::clock::SecondLocal();
        // Before the first save the stamp is not-a-date-time: its age is the
        // largest there is (printed as 9223372036854), above any interval.
        const std::int64_t seconds = tqr::clock::AgeSeconds(now, last_history_time_);

        (tqr::out::Line() << "TQRVDevice::SaveDeviceHistory data_id:" << data_id_
                          << " diff:" << seconds << " save_interval_:" << save_interval_ << '\n')
            .Write();

        // Signed comparison: with the clock set back the difference is
        // negative and waits for the clock to pass the last save again.
        const bool due = save_interval_ != 0 && seconds > static_cast<std::int64_t>(save_interval_);
        if (due || force_history_save_ || force_history_save2_) {
            last_history_time_ = now;
            c.SaveDeviceHistory(data_id_, device_type_, data, length);
        }
    });
    return 0;
}

void TQRVDevice::CheckThresholdWork(std::function<void()> job) {
    // Without a controller the device does the work itself; a controller that
    // went away after this check drops it.
    if (controller_.use_count() == 0) {
        job();
        return;
    }
    CallController([&](TQRController& c) { c.CheckThresholdWork(job); });
}
