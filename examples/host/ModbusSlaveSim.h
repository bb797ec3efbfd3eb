#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Equipment.h"

namespace example {

// Modbus RTU CRC-16 (polynomial 0xA001 reflected, initial 0xFFFF), written
// on the wire low byte first.
std::uint16_t ModbusCrc(const unsigned char* data, std::size_t length);

// The environment meter as a Modbus RTU slave: 8 holding registers, 8 coils
// and 8 discrete inputs (function codes 1 to 6 and 16). Its first four
// registers and first two coils follow a fixed drifting pattern that
// advances every time register 0 is read.
class ModbusSlaveSim : public Equipment {
  public:
    static constexpr int kRegisters = 8;
    static constexpr int kBits = 8;

    explicit ModbusSlaveSim(std::uint8_t address);

    Chunks Receive(const unsigned char* data, std::size_t length) override;
    std::string Describe() const override;

    std::uint16_t Register(int index) const { return registers_[index]; }
    bool Coil(int index) const { return coils_[index] != 0; }
    int Reads() const { return reads_; }

  protected:
    // Length of the request starting the buffer, or 0 while it is not known.
    std::size_t RequestLength() const;
    std::vector<unsigned char> Answer(const unsigned char* request, std::size_t length);
    void Drift();

    std::uint8_t address_;
    std::uint16_t registers_[kRegisters] = {};
    std::uint8_t coils_[kBits] = {};
    std::uint8_t inputs_[kBits] = {};
    int reads_ = 0;
    std::vector<unsigned char> pending_;
};

}  // namespace example
