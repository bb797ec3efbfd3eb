// Conversions between Modbus wire forms and driver values: packed coil bits
// and floats held in two registers.
#include <TQRSPProcessor/tivu_modbus.h>

#include <cstring>

namespace {

uint32_t FloatBits(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

// Through memcpy, not arithmetic, so NaN payloads pass unchanged.
float BitsFloat(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

uint32_t ReverseBytes(uint32_t v) {
    return ((v & 0x000000FFu) << 24) | ((v & 0x0000FF00u) << 8) | ((v & 0x00FF0000u) >> 8) |
           ((v & 0xFF000000u) >> 24);
}

uint32_t RegistersBits(const uint16_t* src) {
    return (static_cast<uint32_t>(src[1]) << 16) | static_cast<uint32_t>(src[0]);
}

void BitsRegisters(uint32_t bits, uint16_t* dest) {
    dest[0] = static_cast<uint16_t>(bits & 0xFFFFu);
    dest[1] = static_cast<uint16_t>(bits >> 16);
}

}  // namespace

extern "C" {

void tivu_modbus_set_bits_from_byte(uint8_t* dest, int idx, const uint8_t value) {
    uint8_t* out = dest + idx;
    for (int i = 0; i < 8; ++i) out[i] = (value >> i) & 1u;
}

void tivu_modbus_set_bits_from_bytes(uint8_t* dest, int idx, unsigned int nb_bits,
                                     const uint8_t* tab_byte) {
    uint8_t* out = dest + idx;
    for (unsigned int i = 0; i < nb_bits; ++i) out[i] = (tab_byte[i / 8] >> (i % 8)) & 1u;
}

uint8_t tivu_modbus_get_byte_from_bits(const uint8_t* src, int idx, unsigned int nb_bits) {
    const unsigned int n = nb_bits > 8 ? 8 : nb_bits;
    const uint8_t* in = src + idx;
    unsigned int value = 0;
    // Source bytes are not masked: a 2 sets the next bit up as well.
    for (unsigned int i = 0; i < n; ++i) value |= static_cast<unsigned int>(in[i]) << i;
    return static_cast<uint8_t>(value);
}

float tivu_modbus_get_float(const uint16_t* src) {
    return BitsFloat(RegistersBits(src));
}

float tivu_modbus_get_float_dcba(const uint16_t* src) {
    return BitsFloat(ReverseBytes(RegistersBits(src)));
}

void tivu_modbus_set_float(float f, uint16_t* dest) {
    BitsRegisters(FloatBits(f), dest);
}

void tivu_modbus_set_float_dcba(float f, uint16_t* dest) {
    BitsRegisters(ReverseBytes(FloatBits(f)), dest);
}

}  // extern "C"
