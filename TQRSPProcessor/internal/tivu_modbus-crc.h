// The one Modbus CRC-16 routine of the library, for its own sources only (not
// installed). Both exported CRC functions inline it, so neither calls the
// other through the dynamic symbol table.
#ifndef TQRSPPROCESSOR_INTERNAL_TIVU_MODBUS_CRC_H
#define TQRSPPROCESSOR_INTERNAL_TIVU_MODBUS_CRC_H

#include <cstddef>
#include <cstdint>
#include <utility>

namespace tivu {
namespace crc {

// kTables[0][b] is the reflected CRC-16/MODBUS register (polynomial 0xA001)
// after folding byte b into a zero register; kTables[k][b] is that register
// carried through k further zero bytes. They let up to 8 bytes be folded in
// at once, each byte through its own table, independent of the others.
struct Tables {
    alignas(64) std::uint16_t t[8][256];
};

constexpr Tables MakeTables() {
    Tables tables{};
    for (unsigned int b = 0; b < 256; ++b) {
        unsigned int crc = b;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1u) ? (crc >> 1) ^ 0xA001u : crc >> 1;
        tables.t[0][b] = static_cast<std::uint16_t>(crc);
    }
    for (int k = 1; k < 8; ++k) {
        for (unsigned int b = 0; b < 256; ++b) {
            const unsigned int prev = tables.t[k - 1][b];
            tables.t[k][b] = static_cast<std::uint16_t>((prev >> 8) ^ tables.t[0][prev & 0xFFu]);
        }
    }
    return tables;
}

inline constexpr Tables kTables = MakeTables();

static_assert(kTables.t[0][1] == 0xC0C1 && kTables.t[0][255] == 0x4040, "CRC tables");

// Folds N bytes (2 to 8) into the register in one step. The register is only
// 16 bits wide, so it meets the first two bytes alone; the bytes are read
// one at a time, which is endian- and alignment-neutral.
template <std::size_t N, std::size_t... I>
inline std::uint32_t FoldBytes(std::uint32_t reg, const std::uint8_t* p,
                               std::index_sequence<I...>) {
    static_assert(N >= 2 && N <= 8, "one step folds 2 to 8 bytes");
    return kTables.t[N - 1][(p[0] ^ reg) & 0xFFu] ^ kTables.t[N - 2][p[1] ^ (reg >> 8)] ^
           (0u ^ ... ^ kTables.t[N - 3 - I][p[2 + I]]);
}

template <std::size_t N>
inline std::uint32_t Fold(std::uint32_t reg, const std::uint8_t* p) {
    return FoldBytes<N>(reg, p, std::make_index_sequence<N - 2>{});
}

// The Modbus CRC-16 in the library's packing: the first wire byte (the
// register's low byte) in the high byte. 0 bytes give 0xFFFF.
inline std::uint16_t ModbusCrc16(const std::uint8_t* buffer, std::size_t length) {
    std::uint32_t reg = 0xFFFFu;
    while (length >= 8) {
        reg = Fold<8>(reg, buffer);
        buffer += 8;
        length -= 8;
    }
    // The tail in one step, without a loop.
    switch (length) {
        case 7:
            reg = Fold<7>(reg, buffer);
            break;
        case 6:
            reg = Fold<6>(reg, buffer);
            break;
        case 5:
            reg = Fold<5>(reg, buffer);
            break;
        case 4:
            reg = Fold<4>(reg, buffer);
            break;
        case 3:
            reg = Fold<3>(reg, buffer);
            break;
        case 2:
            reg = Fold<2>(reg, buffer);
            break;
        case 1:
            reg = (reg >> 8) ^ kTables.t[0][(buffer[0] ^ reg) & 0xFFu];
            break;
        default:
            break;
    }
    return static_cast<std::uint16_t>(((reg & 0xFFu) << 8) | (reg >> 8));
}

}  // namespace crc
}  // namespace tivu

#endif
