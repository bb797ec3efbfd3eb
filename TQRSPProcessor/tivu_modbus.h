// Modbus RTU support code: the context, the RTU framing backend, the reply
// length rules, the reply check and the bit/float helpers for drivers.
//
// Plain functions with C linkage, so the exported symbols are the plain names
// and C code can use the same header.
#ifndef TQRSPPROCESSOR_TIVU_MODBUS_H
#define TQRSPPROCESSOR_TIVU_MODBUS_H

#include <stdint.h>
#include <sys/select.h>
#include <sys/time.h>
#include <termios.h>

#ifdef __cplusplus
extern "C" {
#endif

// Built with hidden visibility: only what carries this mark is exported.
#if defined(__GNUC__)
#define TIVU_EXPORT __attribute__((visibility("default")))
#else
#define TIVU_EXPORT
#endif

// Version of the Modbus support code.
#define TIVU_MODBUS_VERSION_MAJOR 3
#define TIVU_MODBUS_VERSION_MINOR 1
#define TIVU_MODBUS_VERSION_MICRO 2

TIVU_EXPORT extern const int tivu_modbus_version_major;
TIVU_EXPORT extern const int tivu_modbus_version_minor;
TIVU_EXPORT extern const int tivu_modbus_version_micro;

// Function codes the length rules and the reply check know.
#define TIVU_FC_READ_COILS 0x01
#define TIVU_FC_READ_DISCRETE_INPUTS 0x02
#define TIVU_FC_READ_HOLDING_REGISTERS 0x03
#define TIVU_FC_READ_INPUT_REGISTERS 0x04
#define TIVU_FC_WRITE_SINGLE_COIL 0x05
#define TIVU_FC_WRITE_SINGLE_REGISTER 0x06
#define TIVU_FC_READ_EXCEPTION_STATUS 0x07
#define TIVU_FC_WRITE_MULTIPLE_COILS 0x0F
#define TIVU_FC_WRITE_MULTIPLE_REGISTERS 0x10
#define TIVU_FC_REPORT_SLAVE_ID 0x11
#define TIVU_FC_MASK_WRITE_REGISTER 0x16
#define TIVU_FC_WRITE_AND_READ_REGISTERS 0x17

// A function byte at or above this marks an exception reply.
#define TIVU_EXCEPTION_FLAG 0x80

// Slave addresses: 0 is broadcast, 1 to 247 are single slaves.
#define TIVU_MODBUS_BROADCAST_ADDRESS 0
#define TIVU_MODBUS_MAX_SLAVE 247

// RTU framing sizes (the same values as in _tivu_modbus_rtu_backend).
#define TIVU_MODBUS_RTU_HEADER_LENGTH 1
#define TIVU_MODBUS_RTU_CHECKSUM_LENGTH 2
#define TIVU_MODBUS_RTU_MAX_ADU_LENGTH 256

// Error codes, in the errno value space but far above the system's own.
#define MODBUS_ENOBASE 112345678
#define EMBBADCRC (MODBUS_ENOBASE + 12)    // CRC mismatch
#define EMBBADDATA (MODBUS_ENOBASE + 13)   // length, function or quantity mismatch
#define EMBBADEXC (MODBUS_ENOBASE + 14)    // malformed exception reply or unknown code
#define EMBMDATA (MODBUS_ENOBASE + 16)     // too many data for one request
#define EMBBADSLAVE (MODBUS_ENOBASE + 17)  // reply from another slave than asked

// Exception codes 1 to 11 are reported as MODBUS_ENOBASE + code.
#define TIVU_MODBUS_EXCEPTION_MAX 12

// Message types for the length rules.
enum {
    MSG_INDICATION = 0,   // a request, as a slave receives it
    MSG_CONFIRMATION = 1  // a reply, as the master receives it
};

// Values of tivu_modbus_backend_t::backend_type.
enum { TIVU_MODBUS_BACKEND_TYPE_RTU = 0, TIVU_MODBUS_BACKEND_TYPE_TCP = 1 };

typedef struct tivu_modbus tivu_modbus_t;

// Slave and function of a reply to be framed by build_response_basis.
typedef struct tivu_sft {
    int slave;
    int function;
    int t_id;  // transaction id; RTU frames carry none
} tivu_sft_t;

// Framing backend: four sizes, then the operations. The order is part of the
// exported interface.
typedef struct tivu_modbus_backend {
    unsigned int backend_type;
    unsigned int header_length;
    unsigned int checksum_length;
    unsigned int max_adu_length;
    int (*set_slave)(tivu_modbus_t* ctx, int slave);
    int (*build_request_basis)(tivu_modbus_t* ctx, int function, int addr, int nb, uint8_t* req);
    int (*build_response_basis)(tivu_sft_t* sft, uint8_t* rsp);
    int (*prepare_response_tid)(const uint8_t* req, int* req_length);
    int (*send_msg_pre)(uint8_t* req, int req_length);
    int (*send)(tivu_modbus_t* ctx, const uint8_t* req, int req_length);
    int (*receive)(tivu_modbus_t* ctx, uint8_t* req);
    int (*recv)(tivu_modbus_t* ctx, uint8_t* rsp, int rsp_length);
    int (*check_integrity)(tivu_modbus_t* ctx, const uint8_t* msg, int msg_length);
    int (*pre_check_confirmation)(tivu_modbus_t* ctx, const uint8_t* req, const uint8_t* rsp,
                                  int rsp_length);
    int (*connect)(tivu_modbus_t* ctx);
    void (*close)(tivu_modbus_t* ctx);
    int (*flush)(tivu_modbus_t* ctx);
    int (*select)(tivu_modbus_t* ctx, fd_set* rset, struct timeval* tv, int length);
    void (*free)(tivu_modbus_t* ctx);
} tivu_modbus_backend_t;

// Private record of the RTU backend, owned by its context.
typedef struct tivu_modbus_rtu {
    struct termios saved_termios;  // line settings that close() restores
    int rts;                       // RTS mode; never changed here
    int spare_flag;                // 0 at creation; kept for callers outside the library
} tivu_modbus_rtu_t;

// The context: one per Modbus device.
struct tivu_modbus {
    int slave;  // -1 until set; 0 to 247 afterwards
    int fd;     // serial descriptor; nothing here opens one
    int debug;  // non-zero prints diagnostics
    int error_recovery;
    struct timeval response_timeout;
    struct timeval byte_timeout;
    const tivu_modbus_backend_t* backend;
    tivu_modbus_rtu_t* backend_data;
};

TIVU_EXPORT extern const tivu_modbus_backend_t _tivu_modbus_rtu_backend;

// Context. new_rtu gives null with errno ENOMEM when memory runs out.
TIVU_EXPORT tivu_modbus_t* tivu_modbus_new_rtu(void);
TIVU_EXPORT void _tivu_modbus_init_common(tivu_modbus_t* ctx);
TIVU_EXPORT int tivu_modbus_set_slave(tivu_modbus_t* ctx, int slave);
TIVU_EXPORT void tivu_modbus_free(tivu_modbus_t* ctx);
TIVU_EXPORT void _tivu_error_print(tivu_modbus_t* ctx, const char* context);

// Serial mode and RTS line control; not supported, always -1.
TIVU_EXPORT int _tivu_modbus_rtu_set_serial_mode(tivu_modbus_t* ctx, int mode);
TIVU_EXPORT int _tivu_modbus_rtu_get_serial_mode(tivu_modbus_t* ctx);
TIVU_EXPORT int _tivu_modbus_rtu_set_rts(tivu_modbus_t* ctx, int mode);
TIVU_EXPORT int _tivu_modbus_rtu_get_rts(tivu_modbus_t* ctx);

// Modbus CRC-16 of a frame. The result's high byte is the first CRC byte on
// the wire. An empty buffer gives 0xFFFF.
TIVU_EXPORT uint16_t _tivu_modbus_rtu_crc16(const uint8_t* buffer, uint16_t buffer_length);

// Length rules and the reply check.
TIVU_EXPORT uint8_t tivu_compute_meta_length_after_function(int function, int msg_type);
TIVU_EXPORT int tivu_compute_data_length_after_meta(tivu_modbus_t* ctx, const uint8_t* msg,
                                                    int msg_type);
TIVU_EXPORT int tivu_compute_response_length_from_request(tivu_modbus_t* ctx, const uint8_t* req);
TIVU_EXPORT int tivu_check_confirmation(tivu_modbus_t* ctx, const uint8_t* req, const uint8_t* rsp,
                                        int rsp_length, int* err);

// Bit and float helpers. They check no arguments: every position used must lie
// inside the caller's arrays.
TIVU_EXPORT void tivu_modbus_set_bits_from_byte(uint8_t* dest, int idx, const uint8_t value);
TIVU_EXPORT void tivu_modbus_set_bits_from_bytes(uint8_t* dest, int idx, unsigned int nb_bits,
                                                 const uint8_t* tab_byte);
TIVU_EXPORT uint8_t tivu_modbus_get_byte_from_bits(const uint8_t* src, int idx,
                                                   unsigned int nb_bits);
TIVU_EXPORT float tivu_modbus_get_float(const uint16_t* src);
TIVU_EXPORT float tivu_modbus_get_float_dcba(const uint16_t* src);
TIVU_EXPORT void tivu_modbus_set_float(float f, uint16_t* dest);
TIVU_EXPORT void tivu_modbus_set_float_dcba(float f, uint16_t* dest);

#ifdef __cplusplus
}
#endif

#endif  // TQRSPPROCESSOR_TIVU_MODBUS_H
