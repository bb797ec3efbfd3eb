#pragma once

#include <string>

#include <termios.h>

#include "Port.h"

namespace example {

// termios speed for a baud rate; false when the line cannot run at it.
bool BaudToSpeed(int baud, speed_t& speed);

// Puts raw mode and the line parameters into attributes. Parity is an
// EnumParity value: 0 none, 1 odd, 2 even, 3 mark, 4 space. False (and
// error set) for a value the line cannot take.
bool ApplyLine(termios& tio, const LineSettings& line, std::string& error);
bool ApplyParity(termios& tio, int parity, std::string& error);

// A real serial line or pseudo-terminal, opened with termios.
class TermiosPort : public Port {
  public:
    explicit TermiosPort(std::string path);
    ~TermiosPort() override;
    TermiosPort(const TermiosPort&) = delete;
    TermiosPort& operator=(const TermiosPort&) = delete;

    bool Open(const LineSettings& line, std::string& error) override;
    void Close() override;
    bool IsOpen() const override { return fd_ >= 0; }
    bool Write(const unsigned char* data, std::size_t length, int parity,
               std::string& error) override;
    std::vector<unsigned char> Read(std::chrono::milliseconds timeout) override;
    std::string Describe() const override { return path_; }

  protected:
    std::string path_;
    int fd_ = -1;
    int parity_ = -1;  // what the line is set to; -1 before the first write
};

}  // namespace example
