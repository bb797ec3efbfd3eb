// Request framing of the Modbus master: exact bytes, limits, coil packing,
// the slave address and what a request records.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <type_traits>

#include "ModbusKit.h"

namespace {

using mbtest::Bytes;
using mbtest::Line;
using mbtest::Request;
using mbtest::TestModbus;

// These checks run at compile time, so a change that makes the class concrete, copyable or
// detached from its base stops the build before a test can run.
static_assert(std::is_abstract<SPModbus>::value, "drivers supply on_data");
static_assert(!std::is_copy_constructible<SPModbus>::value, "a device owns its context");
static_assert(std::is_base_of<TQRSPDevice, SPModbus>::value, "a serial-line device");

TEST(ModbusCrcHelper, MatchesPublishedValues) {
    // 0x4B37 is the standard check value of CRC-16/MODBUS over the digits 1 to 9. The helper is
    // pinned down first because the expected frames built with WithReferenceCrc below are only as
    // good as it is. The next check fixes the byte order: the CRC of that frame is 0xCDC5 and goes
    // out low byte first, as C5 CD.
    EXPECT_EQ(ReferenceModbusCrc(Bytes{'1', '2', '3', '4', '5', '6', '7', '8', '9'}), 0x4B37);
    EXPECT_EQ(WithReferenceCrc({0x01, 0x03, 0x00, 0x00, 0x00, 0x0A}),
              (Bytes{0x01, 0x03, 0x00, 0x00, 0x00, 0x0A, 0xC5, 0xCD}));
}

TEST(SPModbusConstruction, StartsIdleWithSlaveOne) {
    TestModbus dev;
    ASSERT_NE(dev.ctx_, nullptr);
    EXPECT_EQ(dev.ctx_->slave, 1);
    // ASSERT inside the loops ends the test at the first non-zero element instead of reporting up
    // to 2000 failures.
    for (auto b : dev.tab_bits_) ASSERT_EQ(b, 0);
    for (auto r : dev.tab_registers_) ASSERT_EQ(r, 0);
    for (auto b : dev.req_) ASSERT_EQ(b, 0);
    // The buffer sizes match the request limits tested further down: one byte per coil for 2000
    // coils, and 125 registers. The request buffer of 256 bytes holds the largest frame, which is
    // 255 bytes with its CRC.
    EXPECT_EQ(sizeof(dev.tab_bits_), 2000u);
    EXPECT_EQ(sizeof(dev.tab_registers_) / sizeof(dev.tab_registers_[0]), 125u);
    EXPECT_EQ(sizeof(dev.req_), 256u);
    EXPECT_EQ(dev.rc_, 0);
    EXPECT_EQ(dev.function_, 0);
    EXPECT_EQ(dev.addr_, 0);
    EXPECT_EQ(dev.nb_, 0);
    EXPECT_EQ(dev.head_length_, 0);
    EXPECT_EQ(dev.msg_length_, 0);
    EXPECT_EQ(dev.err_, 0);
    EXPECT_EQ(dev.rx_len_, 0u);
}

// ---- exact request bytes ------------------------------------------------

struct RequestCase {
    // Becomes part of the test name, so it must be unique in the table and use only letters,
    // digits and underscores.
    std::string name;
    std::uint8_t slave;
    // Issues the request on the device it is given; its return value is compared with the result
    // of the line's send.
    Request op;
    Bytes body;  // the frame without its CRC
    int function;
    // The address as the caller passed it, not as sent: 0x12345 is recorded whole although the
    // frame carries only 23 45.
    int addr;
    int nb;  // nb_ afterwards; the single writes keep the earlier 77
    // Bytes expected before the variable part of the reply: 3 for reads (slave, function, byte
    // count) and 6 for writes (slave, function, two 16-bit fields).
    int head;
};

// Independent model of coil packing, to compare with what the device sends. Coil k lands in byte k
// / 8 at bit k % 8, and unused high bits of the last byte stay 0. Ten coils give (10 + 7) / 8 = 2
// bytes; an empty source gives none.
Bytes PackedCoils(const std::vector<unsigned char>& src) {
    Bytes out((src.size() + 7) / 8, 0);
    for (std::size_t k = 0; k < src.size(); ++k) {
        if (src[k]) out[k / 8] = static_cast<std::uint8_t>(out[k / 8] | (1u << (k % 8)));
    }
    return out;
}

// The pattern repeats every 21 coils, which shares no factor with 8, so neighbouring bytes differ
// and a shifted or swapped byte shows up. Coils 0, 3, 6 and 7 are on in the first byte, which
// packs to 0xC9. n must not be negative, as it becomes the vector size.
std::vector<unsigned char> CoilPattern(int n) {
    std::vector<unsigned char> src(static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k) src[static_cast<std::size_t>(k)] = (k % 3 == 0 || k % 7 == 0);
    return src;
}

// The high byte is 0x80 + i and the low byte 2 * i + 1: 0x8001, 0x8103, 0x8205 and so on. For the
// sizes used here, up to 124, no value overflows 16 bits and the two bytes of a value always
// differ, so swapped bytes or misplaced registers are caught.
std::vector<unsigned short> RegisterPattern(int n) {
    std::vector<unsigned short> src(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        src[static_cast<std::size_t>(i)] = static_cast<unsigned short>(0x0102 * i + 0x8001);
    return src;
}

// Builds the table for RequestBytesTest. Besides ordinary frames it fixes the edge behaviour:
// addresses, quantities and values are cut to their low 16 bits on the wire, so a quantity of -1
// is sent as FF FF while nb_ records -1. A quantity of zero is still sent, and a null source is
// accepted when the count is zero.
std::vector<RequestCase> RequestCases() {
    std::vector<RequestCase> cases = {
        {"ReadCoilsSlave17",
         17,
         [](SPModbus& d) { return d.modbus_read_bits(0x0013, 0x25); },
         {0x11, 0x01, 0x00, 0x13, 0x00, 0x25},
         1,
         0x13,
         0x25,
         3},
        {"ReadDiscreteInputs",
         1,
         [](SPModbus& d) { return d.modbus_read_input_bits(0xC4, 0x16); },
         {0x01, 0x02, 0x00, 0xC4, 0x00, 0x16},
         2,
         0xC4,
         0x16,
         3},
        {"ReadHolding",
         1,
         [](SPModbus& d) { return d.modbus_read_registers(0, 10); },
         {0x01, 0x03, 0x00, 0x00, 0x00, 0x0A},
         3,
         0,
         10,
         3},
        {"ReadInputSlave247",
         247,
         [](SPModbus& d) { return d.modbus_read_input_registers(8, 1); },
         {0xF7, 0x04, 0x00, 0x08, 0x00, 0x01},
         4,
         8,
         1,
         3},
        {"ReadHoldingMax",
         2,
         [](SPModbus& d) { return d.modbus_read_registers(0xFFFF, 125); },
         {0x02, 0x03, 0xFF, 0xFF, 0x00, 0x7D},
         3,
         0xFFFF,
         125,
         3},
        {"ReadCoilsMax",
         1,
         [](SPModbus& d) { return d.modbus_read_bits(0x1234, 2000); },
         {0x01, 0x01, 0x12, 0x34, 0x07, 0xD0},
         1,
         0x1234,
         2000,
         3},
        {"WorkerDirect",
         1,
         [](SPModbus& d) { return d.read_registers(4, 0x10, 3); },
         {0x01, 0x04, 0x00, 0x10, 0x00, 0x03},
         4,
         0x10,
         3,
         3},
        {"AddressLow16Bits",
         1,
         [](SPModbus& d) { return d.modbus_read_registers(0x12345, 1); },
         {0x01, 0x03, 0x23, 0x45, 0x00, 0x01},
         3,
         0x12345,
         1,
         3},
        {"QuantityZero",
         1,
         [](SPModbus& d) { return d.modbus_read_registers(5, 0); },
         {0x01, 0x03, 0x00, 0x05, 0x00, 0x00},
         3,
         5,
         0,
         3},
        {"QuantityNegative",
         1,
         [](SPModbus& d) { return d.modbus_read_bits(5, -1); },
         {0x01, 0x01, 0x00, 0x05, 0xFF, 0xFF},
         1,
         5,
         -1,
         3},
        {"BroadcastWrite",
         0,
         [](SPModbus& d) { return d.modbus_write_register(1, 2); },
         {0x00, 0x06, 0x00, 0x01, 0x00, 0x02},
         6,
         1,
         77,
         6},
        {"CoilOn",
         1,
         [](SPModbus& d) { return d.modbus_write_bit(0xAC, 7); },
         {0x01, 0x05, 0x00, 0xAC, 0xFF, 0x00},
         5,
         0xAC,
         77,
         6},
        {"CoilOnNegative",
         1,
         [](SPModbus& d) { return d.modbus_write_bit(0xAC, -1); },
         {0x01, 0x05, 0x00, 0xAC, 0xFF, 0x00},
         5,
         0xAC,
         77,
         6},
        {"CoilOff",
         1,
         [](SPModbus& d) { return d.modbus_write_bit(0xAC, 0); },
         {0x01, 0x05, 0x00, 0xAC, 0x00, 0x00},
         5,
         0xAC,
         77,
         6},
        {"Register",
         1,
         [](SPModbus& d) { return d.modbus_write_register(1, 3); },
         {0x01, 0x06, 0x00, 0x01, 0x00, 0x03},
         6,
         1,
         77,
         6},
        {"RegisterLow16Bits",
         9,
         [](SPModbus& d) { return d.modbus_write_register(1, 0x1ABCD); },
         {0x09, 0x06, 0x00, 0x01, 0xAB, 0xCD},
         6,
         1,
         77,
         6},
        {"RegisterNegative",
         1,
         [](SPModbus& d) { return d.modbus_write_register(2, -1); },
         {0x01, 0x06, 0x00, 0x02, 0xFF, 0xFF},
         6,
         2,
         77,
         6},
        {"CoilsPackedLsbFirst",
         1,
         [](SPModbus& d) {
             // The first eight coils set bits 0, 2 and 3, giving 0x0D; the last two set bits 0 and
             // 1 of the second byte, giving 0x03. The byte count before them is 2.
             const unsigned char src[] = {1, 0, 1, 1, 0, 0, 0, 0, 1, 1};
             return d.modbus_write_bits(0x13, 10, src);
         },
         {0x01, 0x0F, 0x00, 0x13, 0x00, 0x0A, 0x02, 0x0D, 0x03},
         15,
         0x13,
         10,
         6},
        {"CoilsAnyNonZeroIsOn",
         1,
         [](SPModbus& d) {
             // Coils 0 and 2 are on, giving 0x05. Neither 0x80 nor 2 has its lowest bit set, so
             // packing that merely masked with 1 would send 0x00.
             const unsigned char src[] = {0x80, 0, 2};
             return d.modbus_write_bits(0, 3, src);
         },
         {0x01, 0x0F, 0x00, 0x00, 0x00, 0x03, 0x01, 0x05},
         15,
         0,
         3,
         6},
        {"CoilsFullByte",
         1,
         [](SPModbus& d) {
             // Exactly eight coils must give a byte count of 1; a count computed as n / 8 + 1
             // would add an empty second byte.
             const unsigned char src[] = {1, 1, 1, 1, 1, 1, 1, 1};
             return d.modbus_write_bits(0, 8, src);
         },
         {0x01, 0x0F, 0x00, 0x00, 0x00, 0x08, 0x01, 0xFF},
         15,
         0,
         8,
         6},
        {"CoilsNinthInNewByte",
         1,
         [](SPModbus& d) {
             // One coil past a full byte: the count rises to 2 and the ninth coil is bit 0 of the
             // new byte.
             const unsigned char src[] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
             return d.modbus_write_bits(0, 9, src);
         },
         {0x01, 0x0F, 0x00, 0x00, 0x00, 0x09, 0x02, 0xFF, 0x01},
         15,
         0,
         9,
         6},
        {"CoilsNone",
         1,
         [](SPModbus& d) { return d.modbus_write_bits(7, 0, nullptr); },
         {0x01, 0x0F, 0x00, 0x07, 0x00, 0x00, 0x00},
         15,
         7,
         0,
         6},
        {"Registers",
         1,
         [](SPModbus& d) {
             // Registers go out high byte first, and the byte count is twice the quantity: 2
             // registers, 4 bytes.
             const unsigned short src[] = {0x000A, 0x0102};
             return d.modbus_write_registers(1, 2, src);
         },
         {0x01, 0x10, 0x00, 0x01, 0x00, 0x02, 0x04, 0x00, 0x0A, 0x01, 0x02},
         16,
         1,
         2,
         6},
        {"RegistersNone",
         1,
         [](SPModbus& d) { return d.modbus_write_registers(1, 0, nullptr); },
         {0x01, 0x10, 0x00, 0x01, 0x00, 0x00, 0x00},
         16,
         1,
         0,
         6},
    };

    // The two largest requests: 255 bytes each.
    {
        // 1968 coils are 0x07B0 on the wire and pack into 246 bytes. With 7 bytes in front and 2
        // of CRC the frame is 255 bytes long.
        const auto src = CoilPattern(1968);
        Bytes body = {0x01, 0x0F, 0x00, 0x00, 0x07, 0xB0, 246};
        const Bytes packed = PackedCoils(src);
        body.insert(body.end(), packed.begin(), packed.end());
        // The lambda holds its own copy of src, because the request runs long after this block has
        // ended and the device is handed only a pointer.
        cases.push_back({"CoilsMax", 1,
                         [src](SPModbus& d) { return d.modbus_write_bits(0, 1968, src.data()); },
                         body, 15, 0, 1968, 6});
    }
    {
        // 123 registers take 246 data bytes, so this frame reaches the same 255 bytes as the coil
        // one.
        const auto src = RegisterPattern(123);
        Bytes body = {0x03, 0x10, 0x10, 0x00, 0x00, 0x7B, 246};
        for (unsigned short v : src) {
            body.push_back(static_cast<std::uint8_t>(v >> 8));
            body.push_back(static_cast<std::uint8_t>(v & 0xFF));
        }
        cases.push_back(
            {"RegistersMax", 3,
             [src](SPModbus& d) { return d.modbus_write_registers(0x1000, 123, src.data()); }, body,
             16, 0x1000, 123, 6});
    }
    return cases;
}

class RequestBytesTest : public testing::TestWithParam<RequestCase> {};

// Runs one table entry on a fresh device and checks three things: the bytes handed to the line,
// the line settings passed with them, and the state the device keeps to recognise the reply.
TEST_P(RequestBytesTest, SendsExactFrameAndRecordsRequest) {
    const RequestCase& c = GetParam();
    Line line;
    TestModbus dev;
    line.Attach(dev);
    dev.data_id_ = 9;
    dev.parity_ = 2;
    dev.set_peer_addr(c.slave);
    // Leftovers of an earlier exchange that the request must clear.
    dev.nb_ = 77;
    // Both of these must be 0 after the request, or bytes of an old reply would be counted into
    // the new one. The 77 in nb_ is different: only requests that carry a quantity replace it.
    dev.rx_len_ = 5;
    dev.msg_length_ = 9;

    EXPECT_EQ(c.op(dev), line.result);

    // Must be fatal, since the checks below look at the last frame and at element 0 of the
    // recorded lists.
    ASSERT_EQ(line.sent.size(), 1u);
    EXPECT_EQ(mbtest::Hex(line.Last()), mbtest::Hex(WithReferenceCrc(c.body)));
    EXPECT_LE(line.Last().size(), 255u);
    EXPECT_EQ(line.parities[0], 2);
    EXPECT_EQ(line.data_ids[0], 9u);
    EXPECT_EQ(dev.own_send_calls, 0) << "the request must use the serial line's own send";
    EXPECT_EQ(dev.function_, c.function);
    EXPECT_EQ(dev.addr_, c.addr);
    EXPECT_EQ(dev.nb_, c.nb);
    EXPECT_EQ(dev.head_length_, c.head);
    EXPECT_EQ(dev.msg_length_, 0);
    EXPECT_EQ(dev.rx_len_, 0u);
    // The request buffer still holds the whole frame after sending, CRC included.
    EXPECT_TRUE(std::equal(line.Last().begin(), line.Last().end(), dev.req_));
}

INSTANTIATE_TEST_SUITE_P(Frames, RequestBytesTest, testing::ValuesIn(RequestCases()),
                         [](const testing::TestParamInfo<RequestCase>& info) {
                             return info.param.name;
                         });

// The CRC bytes are written out here instead of coming from the helper, so this test holds even if
// device and helper were to change together.
TEST(SPModbusRequest, ReadOfTenRegistersIsThePublishedFrame) {
    Line line;
    TestModbus dev;
    line.Attach(dev);
    dev.modbus_read_registers(0, 10);
    ASSERT_EQ(line.sent.size(), 1u);
    EXPECT_EQ(line.Last(), (Bytes{0x01, 0x03, 0x00, 0x00, 0x00, 0x0A, 0xC5, 0xCD}));
}

// With no line attached the send yields 0, yet the request is recorded all the same. A return of 0
// therefore does not mean the device is idle: the matching reply, one register of two bytes, is
// still accepted and stored.
TEST(SPModbusRequest, WithoutControllerReturnsZeroButAwaitsTheReply) {
    TestModbus dev;
    EXPECT_EQ(dev.modbus_read_registers(0, 1), 0);
    EXPECT_EQ(dev.function_, 3);
    EXPECT_TRUE(dev.Feed(WithReferenceCrc({0x01, 0x03, 0x02, 0x12, 0x34})));
    ASSERT_EQ(dev.data_calls.size(), 1u);
    EXPECT_EQ(dev.tab_registers_[0], 0x1234);
}

// ---- limits ---------------------------------------------------------------

struct LimitCase {
    std::string name;
    Request op;
    // When false, the request must return 0, send nothing and leave the exchange in progress
    // untouched.
    bool sends;
    std::size_t length;  // of the frame, when sent
    int error;           // errno after a refusal; 0: left alone
};

// Pairs the largest accepted quantity with the next one up. Reads over the limit are refused
// without touching errno, writes over it set EMBMDATA, and an unsupported function code or a
// missing source sets EINVAL. Frame length 8 is six bytes of request plus the CRC.
std::vector<LimitCase> LimitCases() {
    // One element more than the write limit, so the same data serves both the accepted and the
    // refused case without reading past its end.
    const auto coils = CoilPattern(1969);
    const auto regs = RegisterPattern(124);
    // clang-format off
    return {
        {"ReadBits2000",                [](SPModbus& d) { return d.modbus_read_bits(0, 2000); },                       true,  8,   0},
        {"ReadBits2001",                [](SPModbus& d) { return d.modbus_read_bits(0, 2001); },                       false, 0,   0},
        {"ReadInputBits2000",           [](SPModbus& d) { return d.modbus_read_input_bits(0, 2000); },                 true,  8,   0},
        {"ReadInputBits2001",           [](SPModbus& d) { return d.modbus_read_input_bits(0, 2001); },                 false, 0,   0},
        {"ReadRegisters125",            [](SPModbus& d) { return d.modbus_read_registers(0, 125); },                   true,  8,   0},
        {"ReadRegisters126",            [](SPModbus& d) { return d.modbus_read_registers(0, 126); },                   false, 0,   0},
        {"ReadInputRegisters125",       [](SPModbus& d) { return d.modbus_read_input_registers(0, 125); },             true,  8,   0},
        {"ReadInputRegisters126",       [](SPModbus& d) { return d.modbus_read_input_registers(0, 126); },             false, 0,   0},
        {"WorkerRegisters126",          [](SPModbus& d) { return d.read_registers(3, 0, 126); },                       false, 0,   0},
        {"WorkerBits2001",              [](SPModbus& d) { return d.read_registers(2, 0, 2001); },                      false, 0,   0},
        {"WorkerUnknownFunction",       [](SPModbus& d) { return d.read_registers(7, 0, 1); },                         false, 0,   EINVAL},
        {"WorkerFunctionZero",          [](SPModbus& d) { return d.read_registers(0, 0, 1); },                         false, 0,   EINVAL},
        {"WorkerWriteFunction",         [](SPModbus& d) { return d.read_registers(6, 0, 1); },                         false, 0,   EINVAL},
        {"WriteBits1968",               [coils](SPModbus& d) { return d.modbus_write_bits(0, 1968, coils.data()); },   true,  255, 0},
        {"WriteBits1969",               [coils](SPModbus& d) { return d.modbus_write_bits(0, 1969, coils.data()); },   false, 0,   EMBMDATA},
        {"WriteRegisters123",           [regs](SPModbus& d) { return d.modbus_write_registers(0, 123, regs.data()); }, true,  255, 0},
        {"WriteRegisters124",           [regs](SPModbus& d) { return d.modbus_write_registers(0, 124, regs.data()); }, false, 0,   EMBMDATA},
        {"WriteBitsWithoutSource",      [](SPModbus& d) { return d.modbus_write_bits(0, 4, nullptr); },                false, 0,   EINVAL},
        {"WriteRegistersWithoutSource", [](SPModbus& d) { return d.modbus_write_registers(0, 1, nullptr); },           false, 0,   EINVAL},
    };
    // clang-format on
}

class RequestLimitTest : public testing::TestWithParam<LimitCase> {};

// Puts the device in the middle of receiving a reply, then issues the request under test. A
// refused request must leave that reception able to finish; an accepted one replaces it.
TEST_P(RequestLimitTest, RefusedRequestChangesNothing) {
    const LimitCase& c = GetParam();
    Line line;
    TestModbus dev;
    line.Attach(dev);

    // An earlier request with the first bytes of its reply already in.
    mbtest::SlaveSim slave(1);
    ASSERT_EQ(dev.modbus_read_registers(0x20, 10), line.result);
    const Bytes reply = slave.Answer(line.Last());
    // Ten registers: 3 bytes of head, 20 of data and 2 of CRC.
    ASSERT_EQ(reply.size(), 25u);
    // Four bytes are the full head plus the first data byte, so the device has read the byte count
    // but cannot complete the reply yet.
    ASSERT_TRUE(dev.Feed(Bytes(reply.begin(), reply.begin() + 4)));
    // Set after the feed, so that any later write to err_ by the refused request is noticed.
    dev.err_ = mbtest::kErrSentinel;
    const Bytes req_before(std::begin(dev.req_), std::end(dev.req_));
    // Taken from the device after the head has arrived, since this is the value the refused
    // request must preserve.
    const auto msg_before = dev.msg_length_;
    // Drops the earlier request, so what is recorded from here on comes from the operation under
    // test.
    line.sent.clear();

    // Successful calls do not reset errno, so it has to be cleared for an expected 0 to mean that
    // it was left alone.
    errno = 0;
    const int result = c.op(dev);

    if (c.sends) {
        EXPECT_EQ(result, line.result);
        ASSERT_EQ(line.sent.size(), 1u);
        EXPECT_EQ(line.Last().size(), c.length);
        // An accepted request discards the four bytes already received, so the checks on the
        // earlier exchange below do not apply to it.
        EXPECT_EQ(dev.rx_len_, 0u);
        return;
    }
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(line.sent.empty());
    EXPECT_EQ(errno, c.error);
    EXPECT_EQ(dev.err_, mbtest::kErrSentinel);
    EXPECT_EQ(dev.function_, 3);
    EXPECT_EQ(dev.addr_, 0x20);
    EXPECT_EQ(dev.nb_, 10);
    EXPECT_EQ(dev.head_length_, 3);
    EXPECT_EQ(dev.msg_length_, msg_before);
    EXPECT_EQ(dev.rx_len_, 4u);
    EXPECT_EQ(Bytes(std::begin(dev.req_), std::end(dev.req_)), req_before);

    // The earlier exchange goes on as if nothing had happened.
    EXPECT_TRUE(dev.Feed(Bytes(reply.begin() + 4, reply.end())));
    ASSERT_EQ(dev.data_calls.size(), 1u);
    EXPECT_EQ(dev.data_calls[0], (TestModbus::DataCall{1, 10}));
    // The last of the ten registers, 0x20 + 9 = 0x29, arrived in the second part of the reply and
    // must sit at index 9.
    EXPECT_EQ(dev.tab_registers_[9], slave.Reg(0x29));
}

INSTANTIATE_TEST_SUITE_P(Limits, RequestLimitTest, testing::ValuesIn(LimitCases()),
                         [](const testing::TestParamInfo<LimitCase>& info) {
                             return info.param.name;
                         });

// The slave simulator decodes what the device encodes: coils and registers
// written at the largest sizes come back bit for bit.
TEST(SPModbusRequest, LargestWritesReachTheSlaveIntact) {
    Line line;
    TestModbus dev;
    line.Attach(dev);
    mbtest::SlaveSim slave(1);

    const auto coils = CoilPattern(1968);
    // The reply is never fed back to the device, so the register write below also shows that a new
    // request may follow an unanswered one.
    ASSERT_EQ(dev.modbus_write_bits(100, 1968, coils.data()), line.result);
    ASSERT_FALSE(slave.Answer(line.Last()).empty());
    for (int k = 0; k < 1968; ++k) {
        // Coil k was written from address 100 on, so the simulator is read with that offset.
        ASSERT_EQ(slave.Bit(100 + static_cast<unsigned>(k)), coils[static_cast<std::size_t>(k)])
            << "coil " << k;
    }

    const auto regs = RegisterPattern(123);
    // The block runs past the end of the 16-bit address range: register 16 falls on 0x10000. The
    // frame carries only the start address and the count, so the device accepts it.
    ASSERT_EQ(dev.modbus_write_registers(0xFFF0, 123, regs.data()), line.result);
    ASSERT_FALSE(slave.Answer(line.Last()).empty());
    for (unsigned i = 0; i < 123; ++i) {
        ASSERT_EQ(slave.Reg(0xFFF0 + i), regs[i]) << "register " << i;
    }
}

// ---- slave address --------------------------------------------------------

struct AddressCase {
    // Held as int but narrowed to one byte before use, so entries must stay within 0 to 255.
    int dev_addr;
    // For refused addresses this is 1, the slave a new device starts with.
    int slave_after;
    bool refused;
};

class InitSettingTest : public testing::TestWithParam<AddressCase> {};

TEST_P(InitSettingTest, LineAddressBecomesSlave) {
    const AddressCase& c = GetParam();
    Line line;
    TestModbus dev;
    line.Attach(dev);
    dev.dev_addr_ = static_cast<std::uint8_t>(c.dev_addr);
    errno = 0;
    // InitSetting returns 1 even when the address is refused; errno and the unchanged slave are
    // the only signs.
    EXPECT_EQ(dev.InitSetting(Json::Value()), 1);
    EXPECT_EQ(errno, c.refused ? EINVAL : 0);
    EXPECT_EQ(dev.ctx_->slave, c.slave_after);

    // Sends a request to show that the slave number reaches the first byte of the frame and not
    // just the context.
    dev.modbus_read_registers(0, 1);
    ASSERT_EQ(line.sent.size(), 1u);
    EXPECT_EQ(line.Last()[0], c.slave_after);
}

// clang-format off
const AddressCase kAddressCases[] = {
    {17,  17,  false},
    {0,   0,   false},
    {247, 247, false},
    {248, 1,   true},
    {255, 1,   true},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Addresses, InitSettingTest, testing::ValuesIn(kAddressCases));

TEST(SPModbusAddress, RefusedSlaveKeepsThePreviousOne) {
    TestModbus dev;
    dev.set_peer_addr(5);
    EXPECT_EQ(dev.ctx_->slave, 5);
    // 256 + 7 has a valid low byte, 7. Its refusal shows that the range is checked on the full
    // int, before any narrowing.
    for (int bad : {248, -1, 1000, 256 + 7}) {
        errno = 0;
        dev.set_peer_addr(bad);
        EXPECT_EQ(errno, EINVAL) << bad;
        EXPECT_EQ(dev.ctx_->slave, 5) << bad;
    }
    // Zero, the broadcast address, is accepted and replaces the 5, so it is not treated as unset.
    dev.set_peer_addr(0);
    EXPECT_EQ(dev.ctx_->slave, 0);
}

// Init applies the base settings once (the Modbus InitSetting does not call
// the base) and then takes the slave from the configured address.
TEST(SPModbusAddress, InitTakesAddressAndAppliesBaseSettingsOnce) {
    Line line;
    auto dev = std::make_shared<TestModbus>();
    Json::Value config;
    // The address is given as a string and the parity as a number; both must take effect.
    config["appSetting"]["addr"] = "17";
    config["appSetting"]["parity"] = 2;
    config["thresholdSetting"]["010101001001"]["BDelay"] = 5;

    // Must be set before Init, which makes the call. Times(1) fails if the base settings are
    // skipped as well as if they are applied twice.
    EXPECT_CALL(*line.controller, SetAlarmBDelay(4u, "010101001001", 5.0f)).Times(1);
    // Init supplies the controller here, so there is no Attach. The id 4 must turn up both in the
    // alarm call and in the data id of the frame sent below.
    EXPECT_EQ(dev->Init(line.controller, 4, config), 1);
    EXPECT_EQ(dev->ctx_->slave, 17);

    dev->modbus_write_bit(3, 1);
    ASSERT_EQ(line.sent.size(), 1u);
    EXPECT_EQ(line.Last(), WithReferenceCrc({0x11, 0x05, 0x00, 0x03, 0xFF, 0x00}));
    EXPECT_EQ(line.parities[0], 2);
    EXPECT_EQ(line.data_ids[0], 4u);
}

TEST(SPModbusAddress, InitWithAddressOutOfRangeKeepsSlaveOne) {
    auto dev = std::make_shared<TestModbus>();
    Json::Value config;
    // Here appSetting is a bare number instead of an object, and it is taken as the address.
    config["appSetting"] = 248;
    // Init reports 1 although the controller pointer is empty and the address is out of range.
    EXPECT_EQ(dev->Init(std::weak_ptr<TQRController>(), 1, config), 1);
    // The two values part ways: dev_addr_ keeps the configured 248 while requests go on using
    // slave 1.
    EXPECT_EQ(dev->dev_addr_, 248);
    EXPECT_EQ(dev->ctx_->slave, 1);
}

}  // namespace
