#pragma once

#include <cstdint>

#include <TQRDevice/PMBusProtocol.h>

// Driver for a rectifier on the telecom power-supply protocol.
//
// One request per round: CID1 0x41 (rectifier), CID2 0x42 (analog values,
// fixed point), INFO one byte, the module number. The reply's INFO:
//   byte 0     DATAFLAG (not used)
//   bytes 1-2  output voltage, 0.01 V, big-endian
//   bytes 3-4  output current, 0.1 A, big-endian
//   bytes 5-6  module temperature, 0.1 C, big-endian, signed
//   byte 7     module state: 0 normal, 1 over-voltage, 2 under-voltage, 3 fault
class PowerSupply : public PMBusProtocol {
  public:
    static constexpr unsigned char kCid1Rectifier = 0x41;
    static constexpr unsigned char kCid2AnalogFixed = 0x42;
    static constexpr unsigned char kModule = 0x01;
    static constexpr int kInfoLength = 8;

    PowerSupply();

    // Opens the port (in the base) and sends the round's request.
    int RefreshStatus() override;
    // PMBusProtocol ends the round quietly when a reply fails a checksum;
    // this makes such a round visible to the host as a false result.
    bool process(unsigned char* data, unsigned int length) override;
    bool process_data() override;
    bool process_error() override;
    int LoadFromCacheData(const char* data, unsigned int size) override;

  protected:
    bool round_complete_ = false;
};
