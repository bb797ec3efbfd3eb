#pragma once

// The one way the library writes its own lines to standard output. Internal:
// not installed, not exported.

#include <cstddef>
#include <cstring>
#include <string>
#include <type_traits>

namespace tqr {
namespace out {

// Writes `n` bytes to standard output (std::cout) in one piece and flushes
// them, so that no other line of the process lands inside it. The bytes are
// written as given: a line end is the caller's. errno is kept.
void Write(const char* text, std::size_t n);
inline void Write(const std::string& text) {
    Write(text.data(), text.size());
}
// A literal, without its terminating NUL.
template <std::size_t N>
void Write(const char (&text)[N]) {
    Write(text, N - 1);
}

// A line built in a fixed buffer: no allocation, and numbers in plain
// decimal or lower-case hexadecimal (as printf's %d, %u and %x in the C
// locale), whatever the host's locale. Every line the library builds this
// way is far below the capacity; text beyond it is cut rather than
// overflowing.
class Line {
  public:
    static constexpr std::size_t kCapacity = 256;

    Line& operator<<(const char* text) { return Append(text, std::strlen(text)); }
    Line& operator<<(char c) { return Append(&c, 1); }

    template <typename T, typename = std::enable_if_t<std::is_integral<T>::value &&
                                                      !std::is_same<T, char>::value &&
                                                      !std::is_same<T, bool>::value>>
    Line& operator<<(T value) {
        if (value < 0) {
            // The magnitude of the most negative value, without overflow.
            return Append("-", 1).Digits(0ull - static_cast<unsigned long long>(value), 10);
        }
        return Digits(static_cast<unsigned long long>(value), 10);
    }

    // printf's %x of the value.
    Line& Hex(unsigned int value) { return Digits(value, 16); }

    void Write() const { out::Write(buf_, len_); }
    const char* data() const { return buf_; }
    std::size_t size() const { return len_; }

  private:
    Line& Append(const char* text, std::size_t n) {
        if (n > kCapacity - len_) n = kCapacity - len_;
        std::memcpy(buf_ + len_, text, n);
        len_ += n;
        return *this;
    }

    Line& Digits(unsigned long long value, unsigned int base) {
        char digits[24];
        std::size_t n = 0;
        do {
            digits[sizeof digits - 1 - n++] = "0123456789abcdef"[value % base];
            value /= base;
        } while (value != 0);
        return Append(digits + sizeof digits - n, n);
    }

    char buf_[kCapacity];
    std::size_t len_ = 0;
};

}  // namespace out
}  // namespace tqr
