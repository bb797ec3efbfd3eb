// The check of a reply against its request, step by step.
#include "ModbusTestUtil.h"

#include <cerrno>
#include <ostream>
#include <string>
#include <utility>

namespace {

using modbus_test::Bytes;
using modbus_test::CapturedStreams;
using modbus_test::Concat;
using modbus_test::ContextPtr;
using modbus_test::NewContext;
using modbus_test::Sequence;

// Preset for err before a call. Finding it afterwards shows that the check stored nothing there,
// so "not written" can be expected like any other result.
constexpr int kErrCanary = -777;
// Preset for errno. A successful call need not clear errno, so a known start value keeps a
// leftover from earlier code from passing as the check's own.
constexpr int kErrnoCanary = 4242;

uint8_t Hi(int v) {
    return static_cast<uint8_t>(v >> 8);
}
// Keeps the low 8 bits and drops the rest without notice: Lo(0xFF00) is 0x00, while Hi(0xFF00) is
// 0xFF.
uint8_t Lo(int v) {
    return static_cast<uint8_t>(v);
}

// A request as the master sends it: basis, optional data, CRC.
Bytes Req(int slave, int function, int addr, int nb, const Bytes& data = {}) {
    // Address and quantity go high byte first: Req(1, 3, 0, 10) becomes 01 03 00 00 00 0A plus two
    // CRC bytes. For functions 5 and 6, nb carries the value to write, not a count. Requests of
    // another shape, those of functions 17 and 22, are spelled out in the table.
    return WithReferenceCrc(
        Concat({Lo(slave), Lo(function), Hi(addr), Lo(addr), Hi(nb), Lo(nb)}, data));
}

// A read reply carrying n data bytes.
Bytes ReadReply(int slave, int function, int n) {
    // Three leading bytes, n data bytes and two CRC bytes: n = 20 gives a frame of 25. The byte
    // count field is one byte wide, so n must not exceed 255 if the field is to match the data.
    return WithReferenceCrc(
        Concat({Lo(slave), Lo(function), Lo(n)}, Sequence(static_cast<size_t>(n), 1)));
}

// Damages a frame after its CRC was computed. Taking b by value keeps shared frames such as
// kReply3x10 intact for other cases. index is not checked and must lie inside the frame.
Bytes Altered(Bytes b, size_t index) {
    // Flips one bit, which changes the byte whatever it held; a CRC detects any single-bit error.
    b[index] ^= 0x40;
    return b;
}

// One call of the check with its three visible outcomes. A good reply writes neither err nor
// errno. Bad framing or a slave mismatch reports through errno alone; an exception or a wrong
// length, function or quantity reports through err alone. A reply from another slave returns -1
// and writes neither.
struct ConfirmCase {
    const char* name;
    // Kept apart from the slave byte in req so that the two can disagree:
    // slave_changed_since_request has 2 here and 1 in req, and is refused with EMBBADSLAVE.
    int ctx_slave;
    Bytes req;
    Bytes rsp;
    // The unit depends on the function. Functions 1, 2 and 17 give the reply's byte count, so 10
    // coils give 2. Functions 3, 4 and 23 give registers, the byte count halved and rounded down:
    // 21 gives 10. Functions 15 and 16 give the echoed quantity, single writes give 1, and
    // failures give -1.
    int expected_rc;
    int expected_err;    // kErrCanary: left alone
    int expected_errno;  // kErrnoCanary: left alone
};

// Failure messages name the case instead of dumping its bytes.
void PrintTo(const ConfirmCase& c, std::ostream* os) {
    *os << c.name;
}

// This and kReply3x10 must stay above kCases: objects at namespace scope in one source file are
// initialised in order of definition, and kCases copies both.
const Bytes kReq3x10 = Req(1, 3, 0, 10);
// Ten registers need 20 data bytes, so the frame has 25: data at indexes 3 to 22, CRC at 23 and
// 24. The Altered cases pick their indexes from this layout.
const Bytes kReply3x10 = ReadReply(1, 3, 20);

// clang-format off
const ConfirmCase kCases[] = {
    // Good replies.
    {"fc1_10_coils",                        1,   Req(1, 1, 0x13, 10),
     WithReferenceCrc({1, 1, 2, 0xCD, 0x01}),                   2,  kErrCanary,          kErrnoCanary},
    {"fc2_22_inputs",                       1,   Req(1, 2, 0xC4, 22),
     ReadReply(1, 2, 3),                                        3,  kErrCanary,          kErrnoCanary},
    {"fc3_10_registers",                    1,   kReq3x10,
     kReply3x10,                                                10, kErrCanary,          kErrnoCanary},
    {"fc4_1_register",                      1,   Req(1, 4, 8, 1),
     ReadReply(1, 4, 2),                                        1,  kErrCanary,          kErrnoCanary},
    {"fc5_echo",                            1,   Req(1, 5, 0xAC, 0xFF00),
     WithReferenceCrc({1, 5, 0x00, 0xAC, 0xFF, 0x00}),          1,  kErrCanary,          kErrnoCanary},
    {"fc6_echo",                            1,   Req(1, 6, 1, 3),
     WithReferenceCrc({1, 6, 0, 1, 0, 3}),                      1,  kErrCanary,          kErrnoCanary},
    {"fc15_20_coils",                       1,   Req(1, 15, 0x13, 20, {3, 0xCD, 0x01, 0x0F}),
     WithReferenceCrc({1, 15, 0, 0x13, 0, 0x14}),               20, kErrCanary,          kErrnoCanary},
    {"fc16_3_registers",                    1,   Req(1, 16, 1, 3, {6, 0, 1, 0, 2, 0, 3}),
     WithReferenceCrc({1, 16, 0, 1, 0, 3}),                     3,  kErrCanary,          kErrnoCanary},
    {"fc17_slave_id",                       1,   WithReferenceCrc({1, 0x11}),
     WithReferenceCrc({1, 0x11, 5, 'T', 'Q', 'R', 0x01, 0xFF}), 5,  kErrCanary,          kErrnoCanary},
    // The request fixes no length, so the byte count is taken as stated.
    {"fc17_any_length",                     1,   WithReferenceCrc({1, 0x11}),
     WithReferenceCrc({1, 0x11, 8, 0xAA}),                      8,  kErrCanary,          kErrnoCanary},
    {"fc23_6_registers",                    1,   Req(1, 0x17, 3, 6, {0, 0x0E, 0, 3, 6, 0, 1, 0, 2, 0, 3}),
     ReadReply(1, 0x17, 12),                                    6,  kErrCanary,          kErrnoCanary},
    {"fc22_mask_write",                     1,   WithReferenceCrc({1, 0x16, 0, 4, 0, 0xF2, 0, 0x25}),
     WithReferenceCrc({1, 0x16, 0, 4, 0, 0xF2, 0, 0x25}),       1,  kErrCanary,          kErrnoCanary},
    {"fc3_odd_byte_count_rounds_down",      1,   kReq3x10,
     WithReferenceCrc(Concat({1, 3, 21}, Sequence(20))),        10, kErrCanary,          kErrnoCanary},
    {"slave_247",                           247, Req(247, 3, 0, 1),
     ReadReply(247, 3, 2),                                      1,  kErrCanary,          kErrnoCanary},
    {"broadcast_request_answered_by_slave", 1,   Req(0, 6, 1, 3),
     WithReferenceCrc({1, 6, 0, 1, 0, 3}),                      1,  kErrCanary,          kErrnoCanary},
    {"broadcast_request_broadcast_reply",   1,   Req(0, 6, 1, 3),
     WithReferenceCrc({0, 6, 0, 1, 0, 3}),                      1,  kErrCanary,          kErrnoCanary},

    // Integrity: another slave's reply is dropped silently, a bad CRC
    // through errno; err is never written.
    {"other_slave",                         1,   kReq3x10,
     ReadReply(2, 3, 20),                                       -1, kErrCanary,          kErrnoCanary},
    {"other_slave_bad_crc",                 1,   kReq3x10,
     Altered(ReadReply(2, 3, 20), 24),                          -1, kErrCanary,          kErrnoCanary},
    {"bad_crc_last_byte",                   1,   kReq3x10,
     Altered(kReply3x10, 24),                                   -1, kErrCanary,          EMBBADCRC},
    {"bad_crc_data_byte",                   1,   kReq3x10,
     Altered(kReply3x10, 10),                                   -1, kErrCanary,          EMBBADCRC},
    {"too_short_for_crc",                   1,   kReq3x10,
     Bytes{1, 3},                                               -1, kErrCanary,          EMBBADDATA},
    {"empty_reply",                         1,   kReq3x10,
     Bytes{},                                                   -1, kErrCanary,          EMBBADDATA},

    // Slave match.
    {"reply_from_broadcast_address",        1,   kReq3x10,
     ReadReply(0, 3, 20),                                       -1, kErrCanary,          EMBBADSLAVE},
    {"slave_changed_since_request",         2,   kReq3x10,
     ReadReply(2, 3, 20),                                       -1, kErrCanary,          EMBBADSLAVE},

    // Exception replies.
    {"exception_code_2",                    1,   kReq3x10,
     WithReferenceCrc({1, 0x83, 2}),                            -1, MODBUS_ENOBASE + 2,  kErrnoCanary},
    {"exception_code_1",                    1,   kReq3x10,
     WithReferenceCrc({1, 0x83, 1}),                            -1, MODBUS_ENOBASE + 1,  kErrnoCanary},
    {"exception_code_11",                   1,   kReq3x10,
     WithReferenceCrc({1, 0x83, 11}),                           -1, MODBUS_ENOBASE + 11, kErrnoCanary},
    {"exception_code_0",                    1,   kReq3x10,
     WithReferenceCrc({1, 0x83, 0}),                            -1, MODBUS_ENOBASE,      kErrnoCanary},
    {"exception_code_12",                   1,   kReq3x10,
     WithReferenceCrc({1, 0x83, 12}),                           -1, EMBBADEXC,           kErrnoCanary},
    {"exception_code_255",                  1,   kReq3x10,
     WithReferenceCrc({1, 0x83, 255}),                          -1, EMBBADEXC,           kErrnoCanary},
    {"exception_six_bytes",                 1,   kReq3x10,
     WithReferenceCrc({1, 0x83, 2, 0}),                         -1, EMBBADEXC,           kErrnoCanary},
    {"exception_four_bytes",                1,   kReq3x10,
     WithReferenceCrc({1, 0x83}),                               -1, EMBBADEXC,           kErrnoCanary},
    {"exception_of_other_function",         1,   kReq3x10,
     WithReferenceCrc({1, 0x84, 2}),                            -1, EMBBADEXC,           kErrnoCanary},
    {"exception_to_single_write",           1,   Req(1, 5, 0xAC, 0xFF00),
     WithReferenceCrc({1, 0x85, 3}),                            -1, MODBUS_ENOBASE + 3,  kErrnoCanary},
    {"exception_to_multiple_write",         1,   Req(1, 16, 1, 3, {6, 0, 1, 0, 2, 0, 3}),
     WithReferenceCrc({1, 0x90, 4}),                            -1, MODBUS_ENOBASE + 4,  kErrnoCanary},

    // Length.
    {"fc3_reply_short",                     1,   kReq3x10,
     ReadReply(1, 3, 18),                                       -1, EMBBADDATA,          kErrnoCanary},
    {"fc3_reply_long",                      1,   kReq3x10,
     ReadReply(1, 3, 22),                                       -1, EMBBADDATA,          kErrnoCanary},
    {"fc5_reply_short",                     1,   Req(1, 5, 0xAC, 0xFF00),
     WithReferenceCrc({1, 5, 0x00, 0xAC, 0xFF}),                -1, EMBBADDATA,          kErrnoCanary},

    // Function.
    {"fc4_answering_fc3",                   1,   kReq3x10,
     ReadReply(1, 4, 20),                                       -1, EMBBADDATA,          kErrnoCanary},
    {"fc6_answering_fc5",                   1,   Req(1, 5, 0xAC, 0xFF00),
     WithReferenceCrc({1, 6, 0x00, 0xAC, 0xFF, 0x00}),          -1, EMBBADDATA,          kErrnoCanary},

    // Quantity.
    {"fc3_byte_count_9_registers",          1,   kReq3x10,
     WithReferenceCrc(Concat({1, 3, 18}, Sequence(20))),        -1, EMBBADDATA,          kErrnoCanary},
    {"fc3_quantity_high_byte",              1,   Req(1, 3, 0, 0x100),
     WithReferenceCrc(Concat({1, 3, 0}, Sequence(512))),        -1, EMBBADDATA,          kErrnoCanary},
    {"fc1_byte_count_3",                    1,   Req(1, 1, 0x13, 10),
     WithReferenceCrc({1, 1, 3, 0xCD, 0x01}),                   -1, EMBBADDATA,          kErrnoCanary},
    {"fc15_echo_19",                        1,   Req(1, 15, 0x13, 20, {3, 0xCD, 0x01, 0x0F}),
     WithReferenceCrc({1, 15, 0, 0x13, 0, 0x13}),               -1, EMBBADDATA,          kErrnoCanary},
    {"fc16_echo_4",                         1,   Req(1, 16, 1, 3, {6, 0, 1, 0, 2, 0, 3}),
     WithReferenceCrc({1, 16, 0, 1, 0, 4}),                     -1, EMBBADDATA,          kErrnoCanary},
    {"fc16_echo_high_byte",                 1,   Req(1, 16, 1, 3, {6, 0, 1, 0, 2, 0, 3}),
     WithReferenceCrc({1, 16, 0, 1, 1, 3}),                     -1, EMBBADDATA,          kErrnoCanary},
};
// clang-format on

class ModbusCheckConfirmation : public testing::TestWithParam<ConfirmCase> {
  protected:
    // The result, with errno as the check left it.
    std::pair<int, int> Run(const ConfirmCase& c, int* err) {
        ContextPtr ctx = NewContext(c.ctx_slave);
        // Set after NewContext, so that nothing done during setup can overwrite the preset.
        errno = kErrnoCanary;
        // The request goes in without a length, so the table must supply complete requests. The
        // reply's size is exact; for empty_reply it is 0 and there is no byte to read.
        const int rc = tivu_check_confirmation(ctx.get(), c.req.data(), c.rsp.data(),
                                               static_cast<int>(c.rsp.size()), err);
        // errno is copied into the pair before ctx is destroyed at the end of the scope, so
        // releasing the context cannot change what the tests see.
        return {rc, errno};
    }
};

// Compares all outcomes of a row. EXPECT instead of ASSERT lets one failing row show each outcome
// that is wrong.
TEST_P(ModbusCheckConfirmation, ResultErrAndErrno) {
    const ConfirmCase& c = GetParam();
    CapturedStreams streams;  // debug is off: nothing may be printed
    int err = kErrCanary;
    const auto [rc, errno_after] = Run(c, &err);
    EXPECT_EQ(rc, c.expected_rc);
    EXPECT_EQ(err, c.expected_err);
    EXPECT_EQ(errno_after, c.expected_errno);
    EXPECT_EQ(streams.Out(), "");
    EXPECT_EQ(streams.Err(), "");
}

// Rows that expect a code in err, such as exception_code_2, show here that the check copes with
// having nowhere to store it. Return value and errno must not depend on the pointer.
TEST_P(ModbusCheckConfirmation, NullErrGivesSameResult) {
    const ConfirmCase& c = GetParam();
    const auto [rc, errno_after] = Run(c, nullptr);
    EXPECT_EQ(rc, c.expected_rc);
    EXPECT_EQ(errno_after, c.expected_errno);
}

INSTANTIATE_TEST_SUITE_P(Steps, ModbusCheckConfirmation, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<ConfirmCase>& info) {
                             // The row's name becomes the test's suffix. GoogleTest wants these
                             // unique and made of letters, digits and underscores, so new rows
                             // must keep to that.
                             return std::string(info.param.name);
                         });

struct DebugCase {
    Bytes req;
    Bytes rsp;
    // The whole expected standard error text, newline included; empty means that nothing may be
    // printed.
    std::string message;
};

TEST(ModbusCheckConfirmationDebug, MismatchMessagesGoToStandardError) {
    // Each mismatch passes the steps before its own. 18 data bytes make a frame of 23 where 25 are
    // due. The function 4 reply has the right 25 bytes, so the function is what differs. The third
    // has the right length and function, but its byte count 18 stands for 9 registers, not 10.
    const DebugCase cases[] = {
        {kReq3x10, ReadReply(1, 3, 18),
         "Message length not corresponding to the computed length (23 != 25)\n"},
        {kReq3x10, ReadReply(1, 4, 20),
         "Received function not corresponding to the request (0x4 != 0x3)\n"},
        {kReq3x10, WithReferenceCrc(Concat({1, 3, 18}, Sequence(20))),
         "Quantity not corresponding to the request (9 != 10)\n"},
        // Exception replies print nothing of their own.
        {kReq3x10, WithReferenceCrc({1, 0x83, 2}), ""},
    };
    for (const DebugCase& c : cases) {
        ContextPtr ctx = NewContext(1);
        ctx->debug = 1;
        int err = kErrCanary;
        // Capture starts once the context exists, so output from creating it is not compared.
        CapturedStreams streams;
        EXPECT_EQ(tivu_check_confirmation(ctx.get(), c.req.data(), c.rsp.data(),
                                          static_cast<int>(c.rsp.size()), &err),
                  -1);
        EXPECT_EQ(streams.Err(), c.message);
        EXPECT_EQ(streams.Out(), "");
    }
}

}  // namespace
