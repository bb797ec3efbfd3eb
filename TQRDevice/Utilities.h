#pragma once

#include <TQRDevice/Export.h>

#include <cstdint>
#include <string>

#include <boost/date_time/posix_time/posix_time_types.hpp>

// Calendar fields of a time, packed without gaps as drivers put them on the
// wire or into records.
#pragma pack(push, 1)
struct ttime {
    std::uint16_t year;  // machine byte order
    std::uint8_t month;
    std::uint8_t day;
    std::uint8_t hour;
    std::uint8_t minute;
    std::uint8_t second;
};
#pragma pack(pop)

static_assert(sizeof(ttime) == 7, "ttime must stay a packed 7-byte record");

// Modbus CRC-16 of `length` bytes. The result's high byte is the first CRC
// byte on the wire. Zero bytes give 0xFFFF. The buffer is only read.
TQR_EXPORT unsigned short crc16(unsigned char* buffer, unsigned short length);

// Splits a time into its calendar fields as given (no time-zone change); the
// fraction of a second is dropped. A special time (not-a-date-time, an
// infinity) throws boost::gregorian::bad_year.
TQR_EXPORT ttime get_ttime(boost::posix_time::ptime time);

// Runs `command` through the shell and returns every byte it wrote to its
// standard output, NUL bytes included. Blocks until the command has ended.
// Throws std::runtime_error("popen() failed!") when it cannot be started.
TQR_EXPORT std::string exec(const char* command);
