#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Equipment.h"

namespace example {

// One frame of the power-supply protocol as the equipment sees it.
struct PsuFrame {
    std::uint8_t ver = 0;
    std::uint8_t adr = 0;
    std::uint8_t cid1 = 0;
    std::uint8_t cid2 = 0;  // RTN in a reply
    std::vector<std::uint8_t> info;
};

// "~", the fields in upper-case hexadecimal with LENGTH and CHKSUM, and CR.
std::string EncodePsuFrame(const PsuFrame& frame);

// Return codes of a reply.
enum PsuRtn : std::uint8_t {
    kRtnOk = 0x00,
    kRtnVersion = 0x01,
    kRtnChecksum = 0x02,
    kRtnLengthChecksum = 0x03,
    kRtnCid2 = 0x04,
    kRtnFormat = 0x05,
};

// Reads the text between "~" and CR (both excluded). Returns kRtnOk and
// fills frame, or the return code the equipment answers with.
PsuRtn DecodePsuFrame(const std::string& text, PsuFrame& frame);

// A rectifier answering the analog-value command (CID1 0x41, CID2 0x42) and
// the protocol-version command (CID2 0x4F). Its values follow a fixed
// drifting pattern, one step per analog request: the output voltage sags
// below 53 V for two steps while the module reports under-voltage.
class PowerSupplySim : public Equipment {
  public:
    PowerSupplySim(std::uint8_t address, std::uint8_t version);

    Chunks Receive(const unsigned char* data, std::size_t length) override;
    std::string Describe() const override;

    int Requests() const { return requests_; }

  protected:
    std::string Answer(const std::string& text);

    std::uint8_t address_;
    std::uint8_t version_;
    int requests_ = 0;
    std::string pending_;
};

}  // namespace example
