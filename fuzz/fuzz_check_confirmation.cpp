// Replies of any shape checked against requests of every function code.
#include <cstdint>
#include <cstring>
#include <vector>

#include <TQRSPProcessor/tivu_modbus.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 6) return 0;
    static tivu_modbus_t* ctx = [] {
        tivu_modbus_t* c = tivu_modbus_new_rtu();
        tivu_modbus_set_slave(c, 1);
        return c;
    }();

    // Request: slave, function, address and quantity from the input, then CRC.
    uint8_t req[8];
    req[0] = data[0] % 3 == 0 ? 0 : 1;  // broadcast now and then
    req[1] = data[1];
    std::memcpy(req + 2, data + 2, 4);
    const uint16_t crc = _tivu_modbus_rtu_crc16(req, 6);
    req[6] = static_cast<uint8_t>(crc >> 8);
    req[7] = static_cast<uint8_t>(crc & 0xFF);

    // The reply lives in a buffer of exactly its own size so that any read
    // past it is caught.
    std::vector<uint8_t> rsp(data + 6, data + size);
    int err = 0;
    tivu_check_confirmation(ctx, req, rsp.data(), static_cast<int>(rsp.size()), &err);
    tivu_compute_data_length_after_meta(ctx, rsp.size() >= 3 ? rsp.data() : req, MSG_CONFIRMATION);
    return 0;
}
