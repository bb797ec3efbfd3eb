// RTU framing backend: request basis, CRC-16, the integrity and slave checks
// of replies, and the descriptor operations for callers that own a line.
#include <TQRSPProcessor/tivu_modbus.h>
#include <TQRSPProcessor/internal/tivu_modbus-crc.h>

#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Picks the errno value in the mode and RTS calls below: a context of another backend gets EINVAL.
// It reads ctx->backend unchecked, so callers test ctx for null first.
bool IsRtu(const tivu_modbus_t* ctx) {
    return ctx->backend->backend_type == TIVU_MODBUS_BACKEND_TYPE_RTU;
}

}  // namespace

extern "C" {

// The length is 16 bits wide, so a longer count must be cut down by the caller before it gets
// here.
uint16_t _tivu_modbus_rtu_crc16(const uint8_t* buffer, uint16_t buffer_length) {
    return tivu::crc::ModbusCrc16(buffer, buffer_length);
}

// A rejected address leaves ctx->slave as it was. Both ends of the range are accepted, so 0 and
// 247 pass while -1 and 248 fail with EINVAL.
static int _tivu_modbus_set_slave(tivu_modbus_t* ctx, int slave) {
    if (slave < TIVU_MODBUS_BROADCAST_ADDRESS || slave > TIVU_MODBUS_MAX_SLAVE) {
        errno = EINVAL;
        return -1;
    }
    ctx->slave = slave;
    return 0;
}

// Writes the six bytes that open a request, high byte first in each 16-bit field. Slave 1,
// function 3, addr 300 (0x012C) and nb 10 give 01 03 01 2C 00 0A. The returned 6 is the offset
// where further data or the CRC goes.
static int _tivu_modbus_rtu_build_request_basis(tivu_modbus_t* ctx, int function, int addr, int nb,
                                                uint8_t* req) {
    // A new context holds -1, which the cast below would turn into 0xFF, so the slave must be set
    // first. The check disappears when NDEBUG is defined.
    assert(ctx->slave != -1);
    req[0] = static_cast<uint8_t>(ctx->slave);
    req[1] = static_cast<uint8_t>(function);
    req[2] = static_cast<uint8_t>(addr >> 8);
    req[3] = static_cast<uint8_t>(addr);
    req[4] = static_cast<uint8_t>(nb >> 8);
    req[5] = static_cast<uint8_t>(nb);
    return 6;
}

// Takes the address from sft, not from a context, and returns 2, the offset where the reply's data
// begins.
static int _tivu_modbus_rtu_build_response_basis(tivu_sft_t* sft, uint8_t* rsp) {
    rsp[0] = static_cast<uint8_t>(sft->slave);
    rsp[1] = static_cast<uint8_t>(sft->function);
    return 2;
}

// Takes the CRC off the request's length, so an 8-byte request counts as 6. The 0 returned stands
// in for the transaction id that RTU frames do not carry.
static int _tivu_modbus_rtu_prepare_response_tid(const uint8_t*, int* req_length) {
    *req_length -= TIVU_MODBUS_RTU_CHECKSUM_LENGTH;
    return 0;
}

// Appends the CRC in place, so req needs room for two bytes beyond req_length. A 6-byte basis
// becomes an 8-byte frame, with the CRC in req[6] and req[7].
static int _tivu_modbus_rtu_send_msg_pre(uint8_t* req, int req_length) {
    const uint16_t crc = tivu::crc::ModbusCrc16(req, static_cast<uint16_t>(req_length));
    req[req_length] = static_cast<uint8_t>(crc >> 8);
    req[req_length + 1] = static_cast<uint8_t>(crc & 0xFF);
    return req_length + TIVU_MODBUS_RTU_CHECKSUM_LENGTH;
}

// The line belongs to the controller: the transfer operations do nothing.
static int _tivu_modbus_rtu_send(tivu_modbus_t*, const uint8_t*, int) {
    return 0;
}
static int _tivu_modbus_rtu_receive(tivu_modbus_t*, uint8_t*) {
    return 0;
}
// As with the two operations above, 0 is returned with the buffer untouched, so it does not mean
// that a message arrived.
static int _tivu_modbus_rtu_recv(tivu_modbus_t*, uint8_t*, int) {
    return 0;
}
static int _tivu_modbus_rtu_connect(tivu_modbus_t*) {
    return 0;
}

// Returns msg_length for an accepted message, 0 for one addressed to another slave and -1 with
// errno set for a bad one. Callers must compare the result with the length, as
// tivu_check_confirmation does.
static int _tivu_modbus_rtu_check_integrity(tivu_modbus_t* ctx, const uint8_t* msg,
                                            int msg_length) {
    // Too short to hold an address and a CRC: reject rather than read
    // outside the message.
    if (msg_length < TIVU_MODBUS_RTU_HEADER_LENGTH + TIVU_MODBUS_RTU_CHECKSUM_LENGTH) {
        errno = EMBBADDATA;
        return -1;
    }

    const int slave = msg[0];
    // The address is tested before the CRC, so a message for another slave gives 0 even when it is
    // damaged, and errno is not touched.
    if (slave != ctx->slave && slave != TIVU_MODBUS_BROADCAST_ADDRESS) {
        if (ctx->debug) printf("Request for slave %d ignored (not %d)\n", slave, ctx->slave);
        return 0;
    }

    const unsigned int crc_calculated =
        tivu::crc::ModbusCrc16(msg, static_cast<uint16_t>(msg_length - 2));
    // Same byte order as in send_msg_pre: the CRC's high byte comes first. For an 8-byte message
    // the CRC covers bytes 0 to 5 and is read from bytes 6 and 7.
    const unsigned int crc_received = (msg[msg_length - 2] << 8) | msg[msg_length - 1];
    if (crc_calculated == crc_received) return msg_length;

    if (ctx->debug) {
        fprintf(stderr, "ERROR CRC received 0x%0X != CRC calculated 0x%0X\n", crc_received,
                crc_calculated);
    }
    errno = EMBBADCRC;
    return -1;
}

// Compares the reply with the address inside the request itself, whereas check_integrity compares
// it with ctx->slave. The two can differ if the slave was changed after the request was built.
static int _tivu_modbus_rtu_pre_check_confirmation(tivu_modbus_t* ctx, const uint8_t* req,
                                                   const uint8_t* rsp, int) {
    // Any slave may answer a broadcast.
    if (rsp[0] != req[0] && req[0] != TIVU_MODBUS_BROADCAST_ADDRESS) {
        if (ctx->debug) {
            fprintf(stderr, "The responding slave %d isn't the requested slave %d\n", rsp[0],
                    req[0]);
        }
        errno = EMBBADSLAVE;
        return -1;
    }
    return 0;
}

static void _tivu_modbus_rtu_close(tivu_modbus_t* ctx) {
    // The -1 stored at the end makes a second close do nothing.
    if (ctx->fd == -1) return;
    // The settings must go back while the descriptor is still open. Code that stores a descriptor
    // in fd has to fill saved_termios too, because nothing here does.
    tcsetattr(ctx->fd, TCSANOW, &ctx->backend_data->saved_termios);
    close(ctx->fd);
    ctx->fd = -1;
}

// Discards both input not yet read and output not yet sent.
static int _tivu_modbus_rtu_flush(tivu_modbus_t* ctx) {
    return tcflush(ctx->fd, TCIOFLUSH);
}

// The caller puts ctx->fd into rset before the call. Returns a positive count when the descriptor
// is readable, or -1 with errno set, a timeout being reported as ETIMEDOUT.
static int _tivu_modbus_rtu_select(tivu_modbus_t* ctx, fd_set* rset, struct timeval* tv, int) {
    // An fd_set holds FD_SETSIZE descriptors; a larger one cannot be waited
    // on without writing past the set.
    if (ctx->fd >= FD_SETSIZE) {
        errno = EINVAL;
        return -1;
    }
    int s_rc;
    while ((s_rc = select(ctx->fd + 1, rset, nullptr, nullptr, tv)) == -1) {
        if (errno != EINTR) return -1;
        if (ctx->debug) fprintf(stderr, "A non blocked signal was caught\n");
        // After a failed select the set's contents cannot be relied on, so it is rebuilt before
        // the retry. The test for a negative fd keeps FD_SET from indexing outside the set.
        FD_ZERO(rset);
        if (ctx->fd >= 0) FD_SET(ctx->fd, rset);
    }
    if (s_rc == 0) {
        errno = ETIMEDOUT;
        return -1;
    }
    return s_rc;
}

// The private record goes first because its pointer is stored in ctx. Only memory is released; an
// open descriptor has to be closed beforehand.
static void _tivu_modbus_rtu_free(tivu_modbus_t* ctx) {
    std::free(ctx->backend_data);
    std::free(ctx);
}

// The initialisers are positional and must follow the member order of tivu_modbus_backend_t. The
// extern declaration in the header gives this const object external linkage.
const tivu_modbus_backend_t _tivu_modbus_rtu_backend = {
    TIVU_MODBUS_BACKEND_TYPE_RTU,
    TIVU_MODBUS_RTU_HEADER_LENGTH,
    TIVU_MODBUS_RTU_CHECKSUM_LENGTH,
    TIVU_MODBUS_RTU_MAX_ADU_LENGTH,
    _tivu_modbus_set_slave,
    _tivu_modbus_rtu_build_request_basis,
    _tivu_modbus_rtu_build_response_basis,
    _tivu_modbus_rtu_prepare_response_tid,
    _tivu_modbus_rtu_send_msg_pre,
    _tivu_modbus_rtu_send,
    _tivu_modbus_rtu_receive,
    _tivu_modbus_rtu_recv,
    _tivu_modbus_rtu_check_integrity,
    _tivu_modbus_rtu_pre_check_confirmation,
    _tivu_modbus_rtu_connect,
    _tivu_modbus_rtu_close,
    _tivu_modbus_rtu_flush,
    _tivu_modbus_rtu_select,
    _tivu_modbus_rtu_free,
};

tivu_modbus_t* tivu_modbus_new_rtu(void) {
    auto* ctx = static_cast<tivu_modbus_t*>(std::calloc(1, sizeof(tivu_modbus_t)));
    if (ctx == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    // Needed after calloc, because zeros would mean descriptor 0 and the broadcast address; this
    // sets both to -1.
    _tivu_modbus_init_common(ctx);
    ctx->backend = &_tivu_modbus_rtu_backend;

    // calloc leaves rts and the spare flag at 0.
    ctx->backend_data = static_cast<tivu_modbus_rtu_t*>(std::calloc(1, sizeof(tivu_modbus_rtu_t)));
    if (ctx->backend_data == nullptr) {
        // errno is assigned after the free, which may itself change it.
        std::free(ctx);
        errno = ENOMEM;
        return nullptr;
    }
    return ctx;
}

// Fails without looking at the context and leaves errno alone, unlike the getter below.
int _tivu_modbus_rtu_set_serial_mode(tivu_modbus_t*, int) {
    return -1;
}

// Always -1; errno tells an RTU context (ENOTSUP) from a null one or another backend (EINVAL).
int _tivu_modbus_rtu_get_serial_mode(tivu_modbus_t* ctx) {
    if (ctx == nullptr) {
        errno = EINVAL;
        return -1;
    }
    if (IsRtu(ctx)) {
        if (ctx->debug) fprintf(stderr, "This function isn't supported on your platform\n");
        errno = ENOTSUP;
    } else {
        errno = EINVAL;
    }
    return -1;
}

// The mode is ignored and the stored rts stays unchanged.
int _tivu_modbus_rtu_set_rts(tivu_modbus_t* ctx, int) {
    if (ctx == nullptr) {
        errno = EINVAL;
        return -1;
    }
    errno = IsRtu(ctx) ? ENOTSUP : EINVAL;
    return -1;
}

int _tivu_modbus_rtu_get_rts(tivu_modbus_t* ctx) {
    if (ctx == nullptr) {
        errno = EINVAL;
        return -1;
    }
    if (!IsRtu(ctx)) {
        errno = EINVAL;
        return -1;
    }
    // Gives the stored field, which is 0 from creation, and does not query the line.
    return ctx->backend_data->rts;
}

}  // extern "C"
