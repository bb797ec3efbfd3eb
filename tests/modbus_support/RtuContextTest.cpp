// Context life cycle, the slave rule and the serial-mode/RTS refusals.
#include "ModbusTestUtil.h"

#include <gmock/gmock.h>

#include <cerrno>
#include <climits>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using modbus_test::CapturedStreams;
using modbus_test::ContextPtr;
using modbus_test::NewContext;

// Exercises how a tivu_modbus_t is created, reset, given a slave and freed, and how the
// serial-mode and RTS calls answer for a null context, an RTU one and one whose table claims to be
// TCP. Single tests look at fields directly, while two parameterized suites walk tables whose rows
// carry the input next to the expected outcome. In those suites errno is set to kErrnoCanary right
// before the call under test, so an untouched errno can be told from EINVAL or ENOTSUP; no other
// library call may slip in between.
constexpr int kErrnoCanary = 4242;

TEST(ModbusContext, NewRtuContextStartsUnset) {
    ContextPtr ctx(tivu_modbus_new_rtu());
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->slave, -1);
    EXPECT_EQ(ctx->fd, -1);
    EXPECT_EQ(ctx->debug, 0);
    EXPECT_EQ(ctx->error_recovery, 0);
    EXPECT_EQ(ctx->response_timeout.tv_sec, 0);
    EXPECT_EQ(ctx->response_timeout.tv_usec, 500000);
    EXPECT_EQ(ctx->byte_timeout.tv_sec, 0);
    EXPECT_EQ(ctx->byte_timeout.tv_usec, 500000);
    EXPECT_EQ(ctx->backend, &_tivu_modbus_rtu_backend);
    ASSERT_NE(ctx->backend_data, nullptr);
    EXPECT_EQ(ctx->backend_data->rts, 0);
    EXPECT_EQ(ctx->backend_data->spare_flag, 0);
    EXPECT_EQ(_tivu_modbus_rtu_get_rts(ctx.get()), 0);
}

TEST(ModbusContext, InitCommonLeavesBackendAlone) {
    tivu_modbus_t ctx{};
    // Each field gets a value other than the one the reset must give it, so a field that
    // _tivu_modbus_init_common skipped would show up below.
    ctx.slave = 9;
    ctx.fd = 3;
    ctx.debug = 1;
    ctx.error_recovery = 1;
    ctx.response_timeout = {7, 7};
    ctx.byte_timeout = {8, 8};
    ctx.backend = &_tivu_modbus_rtu_backend;
    tivu_modbus_rtu_t rtu{};
    ctx.backend_data = &rtu;

    _tivu_modbus_init_common(&ctx);
    EXPECT_EQ(ctx.slave, -1);
    EXPECT_EQ(ctx.fd, -1);
    EXPECT_EQ(ctx.debug, 0);
    EXPECT_EQ(ctx.error_recovery, 0);
    EXPECT_EQ(ctx.response_timeout.tv_sec, 0);
    EXPECT_EQ(ctx.response_timeout.tv_usec, 500000);
    EXPECT_EQ(ctx.byte_timeout.tv_sec, 0);
    EXPECT_EQ(ctx.byte_timeout.tv_usec, 500000);
    EXPECT_EQ(ctx.backend, &_tivu_modbus_rtu_backend);
    EXPECT_EQ(ctx.backend_data, &rtu);
}

// Callers size their buffers and offsets from these.
TEST(ModbusContext, RtuBackendTable) {
    const tivu_modbus_backend_t& b = _tivu_modbus_rtu_backend;
    EXPECT_EQ(b.backend_type, static_cast<unsigned>(TIVU_MODBUS_BACKEND_TYPE_RTU));
    EXPECT_EQ(b.header_length, 1u);
    EXPECT_EQ(b.checksum_length, 2u);
    // One slave address byte, up to 253 bytes of function code and data, and two CRC bytes: 1 +
    // 253 + 2 = 256.
    EXPECT_EQ(b.max_adu_length, 256u);
    // Collecting the null checks in one list lets a failure of Each name the index of the empty
    // entry, in the order written here.
    const std::vector<bool> present{b.set_slave != nullptr,
                                    b.build_request_basis != nullptr,
                                    b.build_response_basis != nullptr,
                                    b.prepare_response_tid != nullptr,
                                    b.send_msg_pre != nullptr,
                                    b.send != nullptr,
                                    b.receive != nullptr,
                                    b.recv != nullptr,
                                    b.check_integrity != nullptr,
                                    b.pre_check_confirmation != nullptr,
                                    b.connect != nullptr,
                                    b.close != nullptr,
                                    b.flush != nullptr,
                                    b.select != nullptr,
                                    b.free != nullptr};
    EXPECT_THAT(present, testing::Each(true));
    EXPECT_EQ(tivu_modbus_version_major, 3);
    EXPECT_EQ(tivu_modbus_version_minor, 1);
    EXPECT_EQ(tivu_modbus_version_micro, 2);
}

struct SlaveCase {
    int slave;
    bool accepted;
};

class ModbusSetSlave : public testing::TestWithParam<SlaveCase> {};

TEST_P(ModbusSetSlave, AcceptsZeroTo247AndKeepsPreviousOtherwise) {
    const SlaveCase c = GetParam();
    // 17 is a valid slave that no row uses, so both a refused value that was stored anyway and an
    // accepted one that was not stored are noticed.
    ContextPtr ctx = NewContext(17);
    errno = kErrnoCanary;
    const int rc = tivu_modbus_set_slave(ctx.get(), c.slave);
    if (c.accepted) {
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(ctx->slave, c.slave);
        EXPECT_EQ(errno, kErrnoCanary);
    } else {
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(errno, EINVAL);
        EXPECT_EQ(ctx->slave, 17);
    }
}

// clang-format off
const SlaveCase kSlaveCases[] = {
    {0,       true},
    {1,       true},
    {247,     true},
    {248,     false},
    {255,     false},
    {256,     false},
    {-1,      false},
    {INT_MIN, false},
    {INT_MAX, false},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Bounds, ModbusSetSlave, testing::ValuesIn(kSlaveCases));

TEST(ModbusContext, SlaveRuleReachedThroughBackendTable) {
    // -1 makes NewContext skip tivu_modbus_set_slave, so the first slave this context gets comes
    // through the table entry.
    ContextPtr ctx = NewContext(-1);
    EXPECT_EQ(ctx->backend->set_slave(ctx.get(), 247), 0);
    EXPECT_EQ(ctx->slave, 247);
    EXPECT_EQ(ctx->backend->set_slave(ctx.get(), 248), -1);
    EXPECT_EQ(ctx->slave, 247);
}

TEST(ModbusContext, NullContextIsRefused) {
    errno = 0;
    EXPECT_EQ(tivu_modbus_set_slave(nullptr, 1), -1);
    EXPECT_EQ(errno, EINVAL);
    tivu_modbus_free(nullptr);  // must not crash
}

// One row per serial-mode/RTS entry point and kind of context.
enum class CtxKind { kNull, kRtu, kOtherBackend };

struct LineCase {
    const char* name;
    std::function<int(tivu_modbus_t*)> call;
    CtxKind kind;
    int expected_rc;
    int expected_errno;  // kErrnoCanary: left alone
};

// Failure messages name the case instead of dumping its bytes.
void PrintTo(const LineCase& c, std::ostream* os) {
    *os << c.name;
}

class ModbusLineControl : public testing::TestWithParam<LineCase> {};

TEST_P(ModbusLineControl, ResultAndErrno) {
    const LineCase& c = GetParam();
    ContextPtr ctx = NewContext(1);
    // A copy of the RTU table that differs in backend_type alone, so a different answer for this
    // context comes from the type and not from other entries.
    tivu_modbus_backend_t other = _tivu_modbus_rtu_backend;
    other.backend_type = TIVU_MODBUS_BACKEND_TYPE_TCP;
    // 5 differs from the initial 0 and from the 1 that SetRts passes, so the get_rts_rtu row
    // proves that the stored value is read, and the check at the end catches a write.
    ctx->backend_data->rts = 5;
    if (c.kind == CtxKind::kOtherBackend) ctx->backend = &other;

    errno = kErrnoCanary;
    const int rc = c.call(c.kind == CtxKind::kNull ? nullptr : ctx.get());
    EXPECT_EQ(rc, c.expected_rc);
    // A null or TCP-typed context gives EINVAL and an RTU one ENOTSUP for reading the mode and
    // setting RTS, whereas setting the mode fails with errno left alone for all three kinds.
    EXPECT_EQ(errno, c.expected_errno);
    EXPECT_EQ(ctx->backend_data->rts, 5);  // nothing changes the RTS mode
    // other is declared after ctx and is destroyed first, so the context must point back at the
    // global table before ContextPtr frees it.
    ctx->backend = &_tivu_modbus_rtu_backend;
}

int SetSerialMode(tivu_modbus_t* ctx) {
    return _tivu_modbus_rtu_set_serial_mode(ctx, 1);
}
int SetRts(tivu_modbus_t* ctx) {
    return _tivu_modbus_rtu_set_rts(ctx, 1);
}

// clang-format off
const LineCase kLineCases[] = {
    {"set_mode_null",  SetSerialMode,                    CtxKind::kNull,         -1, kErrnoCanary},
    {"set_mode_rtu",   SetSerialMode,                    CtxKind::kRtu,          -1, kErrnoCanary},
    {"set_mode_other", SetSerialMode,                    CtxKind::kOtherBackend, -1, kErrnoCanary},
    {"get_mode_null",  _tivu_modbus_rtu_get_serial_mode, CtxKind::kNull,         -1, EINVAL},
    {"get_mode_rtu",   _tivu_modbus_rtu_get_serial_mode, CtxKind::kRtu,          -1, ENOTSUP},
    {"get_mode_other", _tivu_modbus_rtu_get_serial_mode, CtxKind::kOtherBackend, -1, EINVAL},
    {"set_rts_null",   SetRts,                           CtxKind::kNull,         -1, EINVAL},
    {"set_rts_rtu",    SetRts,                           CtxKind::kRtu,          -1, ENOTSUP},
    {"set_rts_other",  SetRts,                           CtxKind::kOtherBackend, -1, EINVAL},
    {"get_rts_null",   _tivu_modbus_rtu_get_rts,         CtxKind::kNull,         -1, EINVAL},
    {"get_rts_rtu",    _tivu_modbus_rtu_get_rts,         CtxKind::kRtu,          5,  kErrnoCanary},
    {"get_rts_other",  _tivu_modbus_rtu_get_rts,         CtxKind::kOtherBackend, -1, EINVAL},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(All, ModbusLineControl, testing::ValuesIn(kLineCases),
                         [](const testing::TestParamInfo<LineCase>& info) {
                             // GoogleTest needs names that are unique within the suite and made of
                             // letters, digits and underscores; a new row has to keep to that.
                             return std::string(info.param.name);
                         });

TEST(ModbusContext, SerialModeMessageOnlyWithDebug) {
    ContextPtr ctx = NewContext(1);
    {
        // The braces end this capture before the next one starts, because GoogleTest allows one
        // capture per stream at a time.
        CapturedStreams streams;
        _tivu_modbus_rtu_get_serial_mode(ctx.get());
        _tivu_modbus_rtu_set_rts(ctx.get(), 1);
        EXPECT_EQ(streams.Err(), "");
        EXPECT_EQ(streams.Out(), "");
    }
    ctx->debug = 1;
    {
        CapturedStreams streams;
        _tivu_modbus_rtu_get_serial_mode(ctx.get());
        _tivu_modbus_rtu_set_rts(ctx.get(), 1);  // refuses without a message
        // An exact match on a single line also shows that set_rts added nothing to the output of
        // get_serial_mode.
        EXPECT_EQ(streams.Err(), "This function isn't supported on your platform\n");
        EXPECT_EQ(streams.Out(), "");
    }
}

}  // namespace
