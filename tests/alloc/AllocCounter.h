// Counts the calls of the global operator new on the calling thread. The
// counting replacements of every operator new and delete live in
// AllocCounter.cpp; a binary that uses this header links that file in.
#pragma once

#include <cstdint>

namespace tqr {
namespace alloc {

struct Counts {
    std::uint64_t allocations = 0;
    std::uint64_t deallocations = 0;
    std::uint64_t bytes = 0;
};

inline Counts operator-(const Counts& a, const Counts& b) {
    Counts d;
    d.allocations = a.allocations - b.allocations;
    d.deallocations = a.deallocations - b.deallocations;
    d.bytes = a.bytes - b.bytes;
    return d;
}

inline Counts& operator+=(Counts& a, const Counts& b) {
    a.allocations += b.allocations;
    a.deallocations += b.deallocations;
    a.bytes += b.bytes;
    return a;
}

// Running totals of this thread since it started. Per thread, so that report
// uploads or a test framework's own threads never blur a measurement.
Counts ThisThread();

// Sums what this thread allocated from construction on, leaving out the
// stretches between Pause and Resume (set-up inside a measured loop).
class Meter {
  public:
    Meter() : start_(ThisThread()) {}

    void Pause() {
        if (!paused_) {
            paused_at_ = ThisThread();
            paused_ = true;
        }
    }
    void Resume() {
        if (paused_) {
            excluded_ += ThisThread() - paused_at_;
            paused_ = false;
        }
    }
    Counts Total() const {
        const Counts now = paused_ ? paused_at_ : ThisThread();
        return now - start_ - excluded_;
    }

  private:
    Counts start_;
    Counts paused_at_;
    Counts excluded_;
    bool paused_ = false;
};

}  // namespace alloc
}  // namespace tqr
