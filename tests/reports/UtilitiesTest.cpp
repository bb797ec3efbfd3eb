/*
 * Checks the free helper functions: the Modbus checksum, running a shell command and splitting a
 * time into a packed record. The checksum is compared with known frames, with a separate bitwise
 * calculation and with the framing code. Command output is compared byte for byte, including NUL
 * bytes, and the time record is checked both by field and by memory layout. No device or server is
 * involved, so the tests do not depend on each other.
 */
#include <cstdint>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/date_time/gregorian/gregorian.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include <TQRDevice/TQRDevice.h>
#include <TQRSPProcessor/tivu_modbus.h>
#include "support/ReferenceCrc.h"

namespace {

// Modbus sends the low CRC byte first, and the result carries that first wire byte in its high
// half, here C5 before CD. With length 0 the start value 0xFFFF comes back and the pointer is not
// read, so null is allowed.
TEST(Crc16, KnownFrames) {
    unsigned char request[] = {0x01, 0x03, 0x00, 0x00, 0x00, 0x0A};
    EXPECT_EQ(crc16(request, sizeof request), 0xC5CD);
    EXPECT_EQ(crc16(request, 0), 0xFFFF);
    EXPECT_EQ(crc16(nullptr, 0), 0xFFFF);
    // The check value of CRC-16/MODBUS over "123456789" is 0x4B37.
    unsigned char check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(crc16(check, sizeof check), FirstWireByteHigh(0x4B37));
}

// The fixed seed repeats the same data on each run. The lengths cover both sides of an 8-bit
// counter's limit and end at 65535, the most an unsigned short can hold.
TEST(Crc16, MatchesABitwiseCrcAndTheFramingCode) {
    std::mt19937 rng(20240229);
    std::uniform_int_distribution<int> byte(0, 255);
    for (std::size_t length : {1u, 2u, 7u, 255u, 256u, 4099u, 65535u}) {
        std::vector<unsigned char> data(length);
        for (auto& b : data) b = static_cast<unsigned char>(byte(rng));
        const auto n = static_cast<unsigned short>(length);
        SCOPED_TRACE(length);
        EXPECT_EQ(crc16(data.data(), n),
                  FirstWireByteHigh(ReferenceModbusCrc(data.data(), length)));
        // Both functions must also agree on byte order, or a checksum from one would not match a
        // frame built with the other.
        EXPECT_EQ(crc16(data.data(), n), _tivu_modbus_rtu_crc16(data.data(), n));
    }
}

// The two 0xEE bytes would change the result if they were read. The buffer parameter is not const,
// so the copy confirms that nothing was written.
TEST(Crc16, ReadsOnlyTheGivenBytes) {
    unsigned char data[] = {0x01, 0x03, 0x00, 0x00, 0x00, 0x0A, 0xEE, 0xEE};
    const std::vector<unsigned char> before(data, data + sizeof data);
    EXPECT_EQ(crc16(data, 6), 0xC5CD);
    EXPECT_EQ(std::vector<unsigned char>(data, data + sizeof data), before);
}

// The expected output is a std::string because a C string would end at the first NUL byte.
struct ExecCase {
    const char* name;
    const char* command;
    std::string expected;
};

std::ostream& operator<<(std::ostream& os, const ExecCase& c) {
    return os << c.name;
}

class ExecTest : public testing::TestWithParam<ExecCase> {};

// The exit status does not matter: output before exit 3 is kept, and a missing command gives an
// empty string instead of an exception. The long lines would reveal a fixed-size line buffer that
// drops or splits data.
TEST_P(ExecTest, ReturnsEveryByteWritten) {
    EXPECT_EQ(exec(GetParam().command), GetParam().expected);
}

// Must stand before the table, since objects in one source file are initialised in order and the
// table copies it.
const std::string k300(300, 'x');

// clang-format off
const ExecCase kExecCases[] = {
    {"no_output",                   "true",                                  ""},
    {"no_final_line_end",           "printf 'a\\nlast'",                     "a\nlast"},
    {"two_lines",                   "printf 'one\\ntwo\\n'",                 "one\ntwo\n"},
    {"line_longer_than_127",        "printf '%0300d\\n' 0 | tr 0 x",         k300 + "\n"},
    {"exactly_127_and_128",         "printf '%0127d\\n%0128d' 0 0 | tr 0 y", std::string(127, 'y') + "\n" + std::string(128, 'y')},
    {"nul_bytes_kept",              "printf 'a\\000b\\000\\000c\\n'",        std::string("a\0b\0\0c\n", 7)},
    {"missing_command",             "no-such-command-tqr-test 2>/dev/null",  ""},
    {"failing_command_output_kept", "echo partial; exit 3",                  "partial\n"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Table, ExecTest, testing::ValuesIn(kExecCases),
                         [](const testing::TestParamInfo<ExecCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(Exec, LargeOutputWithNulBytesIsComplete) {
    // Many pipe buffers' worth, ending in a NUL byte.
    const std::string out = exec("head -c 1048576 /dev/zero | tr '\\000' '\\001'; printf '\\000'");
    ASSERT_EQ(out.size(), 1048577u);
    // The first NUL and the first byte other than 1 are both the very last one, so nothing was
    // lost, added or changed on the way.
    EXPECT_EQ(out.find('\0'), 1048576u);
    EXPECT_EQ(out.find_first_not_of('\1'), 1048576u);
}

// FAIL() returns from the test and does not throw, so the handler below sees only what exec
// throws.
TEST(Exec, NullCommandIsRefused) {
    try {
        exec(nullptr);
        FAIL() << "expected std::runtime_error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "popen() failed!");
    }
}

// A two-byte year followed by five single bytes makes 7; with normal alignment the compiler would
// pad the record to 8.
TEST(TTime, IsAPacked7ByteRecord) {
    EXPECT_EQ(sizeof(ttime), 7u);
    EXPECT_EQ(offsetof(ttime, month), 2u);
    EXPECT_EQ(offsetof(ttime, second), 6u);
}

struct TTimeCase {
    const char* time;
    unsigned year, month, day, hour, minute, second;
};

class GetTTimeTest : public testing::TestWithParam<TTimeCase> {};

// Fractions are cut off: 23:59:59.999999 on 29 February stays at second 59 and does not roll over
// into March. The years 1400 and 9999 are the ends of the range the date library accepts.
TEST_P(GetTTimeTest, SplitsWithoutRounding) {
    const TTimeCase& c = GetParam();
    const ttime t = get_ttime(boost::posix_time::time_from_string(c.time));
    EXPECT_EQ(t.year, c.year);
    EXPECT_EQ(t.month, c.month);
    EXPECT_EQ(t.day, c.day);
    EXPECT_EQ(t.hour, c.hour);
    EXPECT_EQ(t.minute, c.minute);
    EXPECT_EQ(t.second, c.second);
}

INSTANTIATE_TEST_SUITE_P(
    Table, GetTTimeTest,
    testing::Values(TTimeCase{"2024-02-29 23:59:59.999999", 2024, 2, 29, 23, 59, 59},
                    TTimeCase{"2026-01-01 00:00:00", 2026, 1, 1, 0, 0, 0},
                    TTimeCase{"1400-01-01 00:00:00", 1400, 1, 1, 0, 0, 0},
                    TTimeCase{"9999-12-31 12:34:56.5", 9999, 12, 31, 12, 34, 56}));

// Copying the first two bytes into a uint16_t gives 2024 on any machine only if the year is stored
// natively. On a little-endian one the bytes are E8 07.
TEST(GetTTime, YearIsInMachineByteOrder) {
    const ttime t = get_ttime(boost::posix_time::time_from_string("2024-02-29 23:59:59"));
    unsigned char bytes[sizeof(ttime)];
    std::memcpy(bytes, &t, sizeof bytes);
    std::uint16_t year;
    std::memcpy(&year, bytes, sizeof year);
    EXPECT_EQ(year, 2024u);
    EXPECT_EQ(bytes[2], 2u);
    EXPECT_EQ(bytes[6], 59u);
}

// These values carry no calendar date, so the conversion throws instead of filling the record with
// made-up numbers.
TEST(GetTTime, SpecialTimesHaveNoDate) {
    using boost::posix_time::ptime;
    for (const ptime t :
         {ptime(boost::posix_time::not_a_date_time), ptime(boost::posix_time::pos_infin),
          ptime(boost::posix_time::neg_infin)}) {
        try {
            get_ttime(t);
            // Unlike FAIL(), this does not leave the test, so the remaining special values are
            // still tried.
            ADD_FAILURE() << "expected bad_year for " << t;
        } catch (const boost::gregorian::bad_year& e) {
            EXPECT_STREQ(e.what(), "Year is out of valid range: 1400..9999");
        }
    }
}

}  // namespace
