#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace example {

// Line parameters the device asks for when it opens its port.
struct LineSettings {
    int baud = 9600;
    int data_bits = 8;
    int stop_bits = 1;
};

// A serial port owned by the controller. The parity travels with each
// write, as the device layer passes it.
class Port {
  public:
    virtual ~Port() = default;

    virtual bool Open(const LineSettings& line, std::string& error) = 0;
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;
    virtual bool Write(const unsigned char* data, std::size_t length, int parity,
                       std::string& error) = 0;
    // Waits at most `timeout` for received bytes; an empty result means none.
    virtual std::vector<unsigned char> Read(std::chrono::milliseconds timeout) = 0;
    virtual std::string Describe() const = 0;
};

}  // namespace example
