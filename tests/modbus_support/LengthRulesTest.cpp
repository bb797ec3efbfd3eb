// The three length rules, per function code and message type.
#include "ModbusTestUtil.h"

#include <string>

namespace {

using modbus_test::Bytes;
using modbus_test::Concat;
using modbus_test::ContextPtr;
using modbus_test::NewContext;

// Bytes that follow the function code at a fixed size, for a request (indication) and a reply
// (confirmation). A read request has 4, address and quantity; functions 15 and 16 add a byte count
// to make 5; function 23 has two address and quantity pairs and a byte count, 9. The 1 in a reply
// is the byte count, or the code in an exception.
struct MetaCase {
    int function;
    int indication;
    int confirmation;
};

class ModbusMetaLength : public testing::TestWithParam<MetaCase> {};

TEST_P(ModbusMetaLength, FixedPartAfterFunction) {
    const MetaCase& c = GetParam();
    EXPECT_EQ(tivu_compute_meta_length_after_function(c.function, MSG_INDICATION), c.indication);
    EXPECT_EQ(tivu_compute_meta_length_after_function(c.function, MSG_CONFIRMATION),
              c.confirmation);
}

// clang-format off
const MetaCase kMetaCases[] = {
    {0,    4, 1},
    {1,    4, 1},
    {2,    4, 1},
    {3,    4, 1},
    {4,    4, 1},
    {5,    4, 4},
    {6,    4, 4},
    {7,    0, 1},
    {8,    0, 1},
    {14,   0, 1},
    {15,   5, 4},
    {16,   5, 4},
    {17,   0, 1},
    {22,   6, 6},
    {23,   9, 1},
    {24,   0, 1},
    {0x83, 0, 1},
    {0x85, 0, 1},
    {0x90, 0, 1},
    {255,  0, 1},
    {-1,   0, 1},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(FunctionCodes, ModbusMetaLength, testing::ValuesIn(kMetaCases));

// The rules take the header and checksum sizes from the backend table; a
// second table with other sizes shows that no offset is fixed in the code.
struct Framing {
    const char* name;
    // Number of bytes before the function code; the rules must look for the function and its
    // fields from here.
    unsigned header;
    unsigned checksum;
};

// clang-format off
const Framing kFramings[] = {
    {"rtu",         1, 2},
    {"wide_header", 7, 0},
};
// clang-format on

class WithFraming : public testing::TestWithParam<Framing> {
  protected:
    // Works on a copy of the backend table, so changing the two sizes leaves the shared RTU table
    // as it was for other tests. The other entries of the copy stay those of RTU.
    void SetUp() override {
        backend_ = _tivu_modbus_rtu_backend;
        backend_.header_length = GetParam().header;
        backend_.checksum_length = GetParam().checksum;
        ctx_ = NewContext(1);
        ctx_->backend = &backend_;
    }
    // Points the context back at the shared table before ctx_ is destroyed, so its release does
    // not go through the altered copy.
    void TearDown() override { ctx_->backend = &_tivu_modbus_rtu_backend; }

    int Header() const { return static_cast<int>(GetParam().header); }
    int Checksum() const { return static_cast<int>(GetParam().checksum); }

    // The body after a header of filler bytes, sized exactly.
    Bytes Framed(const Bytes& body) const { return Concat(Bytes(GetParam().header, 0xAA), body); }

    // ctx_ holds a plain pointer to this member. Members are destroyed in reverse order, so
    // declaring it first makes it outlive the context.
    tivu_modbus_backend_t backend_{};
    ContextPtr ctx_;
};

// Each body ends at the last byte the rule may need. A lone function code means that nothing after
// it may be read.
struct DataCase {
    int msg_type;
    Bytes body;  // function code onwards
    // Stored without the checksum so that one table serves both framings; the test adds
    // Checksum().
    int expected_without_checksum;
};

// The count is read from body index 1 in a reply, 5 in a request of function 15 or 16, and 9 in a
// request of function 23. 0xFA must come out as 250, so the byte has to be read as unsigned.
const DataCase kDataCases[] = {
    {MSG_CONFIRMATION, {0x03, 0x14}, 0x14},
    {MSG_CONFIRMATION, {0x01, 0x02}, 2},
    {MSG_CONFIRMATION, {0x02, 0x03}, 3},
    {MSG_CONFIRMATION, {0x04, 0xFA}, 0xFA},
    {MSG_CONFIRMATION, {0x00, 0x09}, 9},
    {MSG_CONFIRMATION, {0x11, 0x05}, 5},
    {MSG_CONFIRMATION, {0x17, 0x0C}, 12},
    {MSG_CONFIRMATION, {0x05}, 0},
    {MSG_CONFIRMATION, {0x06}, 0},
    {MSG_CONFIRMATION, {0x07}, 0},
    {MSG_CONFIRMATION, {0x0F}, 0},
    {MSG_CONFIRMATION, {0x10}, 0},
    {MSG_CONFIRMATION, {0x16}, 0},
    {MSG_CONFIRMATION, {0x83}, 0},
    {MSG_CONFIRMATION, {0x85}, 0},
    {MSG_INDICATION, {0x0F, 0x00, 0x13, 0x00, 0x14, 0x03}, 3},
    {MSG_INDICATION, {0x10, 0x00, 0x01, 0x00, 0x03, 0x06}, 6},
    {MSG_INDICATION, {0x17, 0x00, 0x03, 0x00, 0x06, 0x00, 0x0E, 0x00, 0x03, 0x06}, 6},
    {MSG_INDICATION, {0x03}, 0},
    {MSG_INDICATION, {0x05}, 0},
    {MSG_INDICATION, {0x11}, 0},
};

class ModbusDataLength : public WithFraming {};

TEST_P(ModbusDataLength, VariablePartPlusChecksum) {
    for (const DataCase& c : kDataCases) {
        const Bytes msg = Framed(c.body);
        EXPECT_EQ(tivu_compute_data_length_after_meta(ctx_.get(), msg.data(), c.msg_type),
                  c.expected_without_checksum + Checksum())
            << "type " << c.msg_type << " function " << int(c.body[0]);
    }
}

INSTANTIATE_TEST_SUITE_P(Framings, ModbusDataLength, testing::ValuesIn(kFramings),
                         [](const testing::TestParamInfo<Framing>& info) {
                             return std::string(info.param.name);
                         });

// For functions 1 and 2 the length is 5 plus nb / 8 rounded up: 9 coils need 2 bytes, giving 7.
// For 3, 4 and 23 it is 5 plus 2 * nb: 258 registers give 521, which needs the high byte of nb as
// well.
struct ResponseCase {
    int function;
    int nb;
    // -1 is a marker and not a length, so the test does not adjust it for the framing.
    int expected_rtu;  // -1: not fixed by the request
};

// clang-format off
const ResponseCase kResponseCases[] = {
    {1,    10,     7},
    {1,    8,      6},
    {1,    9,      7},
    {1,    0,      5},
    {1,    2000,   255},
    {1,    256,    37},
    {2,    1,      6},
    {2,    257,    38},
    {3,    10,     25},
    {3,    125,    255},
    {3,    0,      5},
    {4,    258,    521},
    {23,   3,      11},
    {7,    0,      6},
    {17,   0,      -1},
    {22,   0,      10},
    {5,    0xFF00, 8},
    {6,    3,      8},
    {15,   20,     8},
    {16,   3,      8},
    {0,    4,      8},
    {8,    1,      8},
    {0x83, 1,      8},
};
// clang-format on

class ModbusResponseLength : public WithFraming {};

TEST_P(ModbusResponseLength, ExpectedReplyLengthFromRequest) {
    // Ten registers are 25 bytes in RTU. Without its 3 framing bytes that leaves 22, so the wide
    // header framing expects 22 + 7 + 0 = 29.
    for (const ResponseCase& c : kResponseCases) {
        const Bytes req = Framed({static_cast<uint8_t>(c.function), 0x00, 0x00,
                                  static_cast<uint8_t>(c.nb >> 8), static_cast<uint8_t>(c.nb)});
        // The RTU figure holds header 1 and checksum 2.
        const int expected = c.expected_rtu == -1 ? -1 : c.expected_rtu - 3 + Header() + Checksum();
        EXPECT_EQ(tivu_compute_response_length_from_request(ctx_.get(), req.data()), expected)
            << "function " << c.function << " nb " << c.nb;
    }
}

INSTANTIATE_TEST_SUITE_P(Framings, ModbusResponseLength, testing::ValuesIn(kFramings),
                         [](const testing::TestParamInfo<Framing>& info) {
                             // Both suites instantiated as Framings use the framing's name as
                             // suffix, so a failure tells which sizes were in use.
                             return std::string(info.param.name);
                         });

// How a master sizes a reply: header, function, fixed part, then the
// variable part read from the bytes already in.
TEST(ModbusLengthRules, WholeReplyFromMetaAndData) {
    ContextPtr ctx = NewContext(1);
    struct Reply {
        Bytes head;
        int whole;
    };
    // Each head holds just the first bytes of a reply, as they would be when the master has to
    // decide how much more to wait for.
    const Reply replies[] = {{{0x01, 0x05}, 8},               // write echo
                             {{0x01, 0x85}, 5},               // exception
                             {{0x01, 0x03, 0x14}, 25},        // 10 registers
                             {{0x01, 0x01, 0x02}, 7},         // 10 coils
                             {{0x01, 0x10, 0x00, 0x01}, 8}};  // multiple write echo
    for (const Reply& r : replies) {
        // The data rule already includes the checksum, so it must not be added again. For 10
        // registers this is 1 + 1 + 1 + (20 + 2) = 25, and for an exception 1 + 1 + 1 + (0 + 2) =
        // 5.
        const int whole =
            1 + 1 + tivu_compute_meta_length_after_function(r.head[1], MSG_CONFIRMATION) +
            tivu_compute_data_length_after_meta(ctx.get(), r.head.data(), MSG_CONFIRMATION);
        EXPECT_EQ(whole, r.whole) << "function " << int(r.head[1]);
    }
}

}  // namespace
