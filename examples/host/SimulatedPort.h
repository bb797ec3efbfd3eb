#pragma once

#include <deque>
#include <memory>

#include "Equipment.h"
#include "Port.h"

namespace example {

// A port wired to equipment simulated in the process: what the master writes
// reaches the equipment at once, and its answer waits in chunks for Read.
class SimulatedPort : public Port {
  public:
    explicit SimulatedPort(std::unique_ptr<Equipment> equipment);

    bool Open(const LineSettings& line, std::string& error) override;
    void Close() override;
    bool IsOpen() const override { return open_; }
    bool Write(const unsigned char* data, std::size_t length, int parity,
               std::string& error) override;
    std::vector<unsigned char> Read(std::chrono::milliseconds timeout) override;
    std::string Describe() const override;

    Equipment& equipment() { return *equipment_; }

  protected:
    std::unique_ptr<Equipment> equipment_;
    bool open_ = false;
    std::deque<std::vector<unsigned char>> incoming_;
};

}  // namespace example
