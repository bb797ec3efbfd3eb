// Helpers shared by the Modbus support tests.
#pragma once

#include <TQRSPProcessor/tivu_modbus.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>
#include "support/ReferenceCrc.h"

namespace modbus_test {

using Bytes = std::vector<uint8_t>;

// The frame with the given bytes appended.
inline Bytes Concat(Bytes head, const Bytes& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// n bytes counting up from first.
inline Bytes Sequence(size_t n, uint8_t first = 0) {
    Bytes out(n);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(first + i);
    return out;
}

struct ContextDeleter {
    void operator()(tivu_modbus_t* ctx) const { tivu_modbus_free(ctx); }
};
using ContextPtr = std::unique_ptr<tivu_modbus_t, ContextDeleter>;

inline ContextPtr NewContext(int slave) {
    ContextPtr ctx(tivu_modbus_new_rtu());
    if (ctx && slave != -1) tivu_modbus_set_slave(ctx.get(), slave);
    return ctx;
}

// Standard output and standard error written while it lives.
class CapturedStreams {
  public:
    CapturedStreams() {
        fflush(nullptr);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
    }
    ~CapturedStreams() { Finish(); }

    const std::string& Out() { return Finish(), out_; }
    const std::string& Err() { return Finish(), err_; }

  private:
    void Finish() {
        if (done_) return;
        done_ = true;
        fflush(nullptr);
        err_ = testing::internal::GetCapturedStderr();
        out_ = testing::internal::GetCapturedStdout();
    }

    bool done_ = false;
    std::string out_;
    std::string err_;
};

}  // namespace modbus_test
