#include <TQRDevice/Utilities.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <stdexcept>

#include <boost/date_time/gregorian/gregorian_types.hpp>

#include <TQRSPProcessor/internal/tivu_modbus-crc.h>

unsigned short crc16(unsigned char* buffer, unsigned short length) {
    // One CRC rule for the whole library: the framing code's, inlined here so
    // the call does not go out through the other exported CRC symbol.
    return tivu::crc::ModbusCrc16(buffer, length);
}

namespace {
struct PipeCloser {
    void operator()(FILE* pipe) const { pclose(pipe); }
};
}  // namespace

std::string exec(const char* command) {
    std::string result;
    if (command == nullptr) throw std::runtime_error("popen() failed!");
    // The closer also runs when appending throws, so the command is never
    // left behind with an open pipe.
    std::unique_ptr<FILE, PipeCloser> pipe(popen(command, "r"));
    if (!pipe) throw std::runtime_error("popen() failed!");

    // Read raw blocks: the output may hold NUL bytes, which a line reader
    // working on C strings would cut off.
    char block[4096];
    for (;;) {
        const std::size_t n = std::fread(block, 1, sizeof block, pipe.get());
        result.append(block, n);
        if (n == sizeof block) continue;
        if (std::ferror(pipe.get()) && errno == EINTR) {
            // A signal cut the read short; the pipe itself is fine.
            std::clearerr(pipe.get());
            continue;
        }
        break;  // end of file, or a read error: keep what arrived
    }
    return result;
}

ttime get_ttime(boost::posix_time::ptime time) {
    // The date first: a special time has none and is refused here.
    const boost::gregorian::date::ymd_type ymd = time.date().year_month_day();
    const boost::posix_time::time_duration tod = time.time_of_day();
    ttime t;
    t.year = static_cast<std::uint16_t>(ymd.year);
    t.month = static_cast<std::uint8_t>(ymd.month.as_number());
    t.day = static_cast<std::uint8_t>(ymd.day.as_number());
    t.hour = static_cast<std::uint8_t>(tod.hours());
    t.minute = static_cast<std::uint8_t>(tod.minutes());
    t.second = static_cast<std::uint8_t>(tod.seconds());
    return t;
}
