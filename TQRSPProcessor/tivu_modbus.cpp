// Common part of the Modbus support code: context set-up, the length rules
// and the check of a reply against its request.
#include <TQRSPProcessor/tivu_modbus.h>

#include <cerrno>
#include <cstdio>

namespace {

// Quantity field of a request: the 16 bits after the address.
int RequestQuantity(const uint8_t* req, unsigned int offset) {
    // With the one-byte RTU header these are req[4] and req[5], high byte first: 01 2C gives 300.
    // For a combined write and read this is the quantity to read, which comes before the write
    // fields.
    return (req[offset + 3] << 8) + req[offset + 4];
}

// Rounds up, since a partly filled last byte is still sent: 16 bits need 2 bytes, 17 need 3 and 0
// need none.
int BytesForBits(int nb) {
    return nb / 8 + ((nb % 8) ? 1 : 0);
}

}  // namespace

extern "C" {

// A const at namespace scope is internal to its file by default in C++; the extern declarations in
// the header make these three visible outside.
const int tivu_modbus_version_major = TIVU_MODBUS_VERSION_MAJOR;
const int tivu_modbus_version_minor = TIVU_MODBUS_VERSION_MINOR;
const int tivu_modbus_version_micro = TIVU_MODBUS_VERSION_MICRO;

// Leaves backend and backend_data alone, so the creating function must assign them before any call
// that goes through the backend. Both timeouts are half a second.
void _tivu_modbus_init_common(tivu_modbus_t* ctx) {
    ctx->slave = -1;
    ctx->fd = -1;
    ctx->debug = 0;
    ctx->error_recovery = 0;
    ctx->response_timeout.tv_sec = 0;
    ctx->response_timeout.tv_usec = 500000;
    ctx->byte_timeout.tv_sec = 0;
    ctx->byte_timeout.tv_usec = 500000;
}

int tivu_modbus_set_slave(tivu_modbus_t* ctx, int slave) {
    if (ctx == nullptr) {
        errno = EINVAL;
        return -1;
    }
    // The range check is the backend's, so the accepted addresses depend on the framing.
    return ctx->backend->set_slave(ctx, slave);
}

// Null is accepted, as with free(). The backend releases the context itself, so the pointer must
// not be used afterwards.
void tivu_modbus_free(tivu_modbus_t* ctx) {
    if (ctx == nullptr) return;
    ctx->backend->free(ctx);
}

// Prints nothing; tivu_check_confirmation passes its exception code on through err instead.
void _tivu_error_print(tivu_modbus_t*, const char*) {}

// Gives the number of bytes between the function code and the variable data, so that a receiver
// knows how much to read next. tivu_compute_data_length_after_meta then takes over, once these
// bytes are in.
uint8_t tivu_compute_meta_length_after_function(int function, int msg_type) {
    if (msg_type == MSG_INDICATION) {
        if (function >= 0 && function <= TIVU_FC_WRITE_SINGLE_REGISTER) return 4;
        switch (function) {
            case TIVU_FC_WRITE_MULTIPLE_COILS:
            case TIVU_FC_WRITE_MULTIPLE_REGISTERS:
                // Address, quantity and the byte count: 2 + 2 + 1.
                return 5;
            case TIVU_FC_MASK_WRITE_REGISTER:
                return 6;
            case TIVU_FC_WRITE_AND_READ_REGISTERS:
                // Two address and quantity pairs plus the byte count: 4 + 4 + 1.
                return 9;
            default:
                return 0;
        }
    }
    switch (function) {
        case TIVU_FC_WRITE_SINGLE_COIL:
        case TIVU_FC_WRITE_SINGLE_REGISTER:
        case TIVU_FC_WRITE_MULTIPLE_COILS:
        case TIVU_FC_WRITE_MULTIPLE_REGISTERS:
            return 4;
        case TIVU_FC_MASK_WRITE_REGISTER:
            return 6;
        default:
            // Byte count of reads and exception code of exception replies.
            return 1;
    }
}

// Returns what is still to be read after the meta bytes, checksum included. The byte count must
// already be in msg. A request writing 2 registers has 4 at msg[6] under RTU, so 4 + 2 = 6 bytes
// remain.
int tivu_compute_data_length_after_meta(tivu_modbus_t* ctx, const uint8_t* msg, int msg_type) {
    const unsigned int h = ctx->backend->header_length;
    const int function = msg[h];
    int length = 0;
    if (msg_type == MSG_INDICATION) {
        switch (function) {
            case TIVU_FC_WRITE_MULTIPLE_COILS:
            case TIVU_FC_WRITE_MULTIPLE_REGISTERS:
                length = msg[h + 5];
                break;
            case TIVU_FC_WRITE_AND_READ_REGISTERS:
                length = msg[h + 9];
                break;
            // Requests without a byte count are followed by the checksum alone.
            default:
                break;
        }
    } else if (function <= TIVU_FC_READ_INPUT_REGISTERS || function == TIVU_FC_REPORT_SLAVE_ID ||
               function == TIVU_FC_WRITE_AND_READ_REGISTERS) {
        // Exception replies have function bytes from 0x80 up and so do not come here; their code
        // was the one meta byte, and only the checksum is left.
        length = msg[h + 1];
    }
    return length + static_cast<int>(ctx->backend->checksum_length);
}

// Predicts the whole frame, header and checksum included, or -1 if the request cannot tell. Under
// RTU a read of 10 coils gives 1 + (2 + 2) + 2 = 7 bytes, and a read of 10 registers 1 + (2 + 20)
// + 2 = 25.
int tivu_compute_response_length_from_request(tivu_modbus_t* ctx, const uint8_t* req) {
    const unsigned int h = ctx->backend->header_length;
    int length;
    switch (req[h]) {
        case TIVU_FC_READ_COILS:
        case TIVU_FC_READ_DISCRETE_INPUTS:
            length = 2 + BytesForBits(RequestQuantity(req, h));
            break;
        case TIVU_FC_READ_HOLDING_REGISTERS:
        case TIVU_FC_READ_INPUT_REGISTERS:
        case TIVU_FC_WRITE_AND_READ_REGISTERS:
            length = 2 + 2 * RequestQuantity(req, h);
            break;
        case TIVU_FC_READ_EXCEPTION_STATUS:
            length = 3;
            break;
        case TIVU_FC_REPORT_SLAVE_ID:
            // The reply carries its own byte count.
            return -1;
        case TIVU_FC_MASK_WRITE_REGISTER:
            length = 7;
            break;
        default:
            // Echo of address and quantity or value.
            length = 5;
            break;
    }
    return static_cast<int>(h) + length + static_cast<int>(ctx->backend->checksum_length);
}

// Returns the confirmed quantity, or -1. Its unit depends on the function: data bytes for coil and
// input bits, registers for register reads, and the quantity echoed by multiple writes. err may be
// null, and *err is not written when one of the two backend checks fails.
int tivu_check_confirmation(tivu_modbus_t* ctx, const uint8_t* req, const uint8_t* rsp,
                            int rsp_length, int* err) {
    const tivu_modbus_backend_t* backend = ctx->backend;
    const unsigned int h = backend->header_length;

    // Another slave's reply (0) and a CRC failure (-1) both end here; errno
    // tells them apart.
    if (backend->check_integrity(ctx, rsp, rsp_length) != rsp_length) return -1;

    if (backend->pre_check_confirmation != nullptr &&
        backend->pre_check_confirmation(ctx, req, rsp, rsp_length) == -1) {
        return -1;
    }

    const int expected = tivu_compute_response_length_from_request(ctx, req);
    const int function = rsp[h];

    // Must precede the length check: an exception reply is 5 bytes under RTU, whatever length the
    // request led to expect.
    if (function >= TIVU_EXCEPTION_FLAG) {
        int code = EMBBADEXC;
        // The code byte counts only if the length is exact and the function is the requested one
        // plus 0x80. Request 0x03 answered by 0x83 with code 2 gives MODBUS_ENOBASE + 2; otherwise
        // EMBBADEXC stays.
        if (rsp_length == static_cast<int>(h + 2 + backend->checksum_length) &&
            req[h] == function - TIVU_EXCEPTION_FLAG) {
            const int exception = rsp[h + 1];
            if (exception < TIVU_MODBUS_EXCEPTION_MAX) code = MODBUS_ENOBASE + exception;
        }
        if (err != nullptr) *err = code;
        _tivu_error_print(ctx, nullptr);
        return -1;
    }

    // An expected length of -1 skips the check, as the request does not fix the reply's size.
    if (expected != -1 && rsp_length != expected) {
        if (ctx->debug) {
            fprintf(stderr, "Message length not corresponding to the computed length (%d != %d)\n",
                    rsp_length, expected);
        }
        if (err != nullptr) *err = EMBBADDATA;
        return -1;
    }

    // Equal length does not prove the same function: replies to single coil and single register
    // writes are both 8 bytes under RTU.
    if (function != req[h]) {
        if (ctx->debug) {
            fprintf(stderr, "Received function not corresponding to the request (0x%X != 0x%X)\n",
                    function, req[h]);
        }
        if (err != nullptr) *err = EMBBADDATA;
        return -1;
    }

    int asked;
    int stated;
    switch (function) {
        case TIVU_FC_READ_COILS:
        case TIVU_FC_READ_DISCRETE_INPUTS:
            asked = BytesForBits(RequestQuantity(req, h));
            stated = rsp[h + 1];
            break;
        case TIVU_FC_READ_HOLDING_REGISTERS:
        case TIVU_FC_READ_INPUT_REGISTERS:
        case TIVU_FC_WRITE_AND_READ_REGISTERS:
            asked = RequestQuantity(req, h);
            // The reply counts bytes and the request counts registers, so 20 bytes stand for 10
            // registers.
            stated = rsp[h + 1] / 2;
            break;
        case TIVU_FC_WRITE_MULTIPLE_COILS:
        case TIVU_FC_WRITE_MULTIPLE_REGISTERS:
            asked = RequestQuantity(req, h);
            stated = (rsp[h + 3] << 8) + rsp[h + 4];
            break;
        case TIVU_FC_REPORT_SLAVE_ID:
            // The request holds no quantity, so the reply's own count is used for both and becomes
            // the result.
            asked = rsp[h + 1];
            stated = asked;
            break;
        default:
            // No quantity to compare for the remaining functions; equal values pass the test below
            // and make the result 1.
            asked = 1;
            stated = 1;
            break;
    }

    if (stated != asked) {
        if (ctx->debug) {
            fprintf(stderr, "Quantity not corresponding to the request (%d != %d)\n", stated,
                    asked);
        }
        if (err != nullptr) *err = EMBBADDATA;
        return -1;
    }
    return stated;
}

}  // extern "C"
