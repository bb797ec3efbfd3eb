#pragma once

// The one way the library writes its own lines to standard output. Internal:
// not installed, not exported.

#include <charconv>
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
        return Number(value, 10);
    }

    // printf's %x of the value.
    Line& Hex(unsigned int value) { return Number(value, 16); }

    void Write() const { out::Write(buf_, len_); }

  private:
    Line& Append(const char* text, std::size_t n) {
        if (n > kCapacity - len_) n = kCapacity - len_;
        std::memcpy(buf_ + len_, text, n);
        len_ += n;
        return *this;
    }

    // std::to_chars writes what printf writes in the C locale (lower-case
    // hexadecimal digits), never anything else.
    template <typename T>
    Line& Number(T value, int base) {
        char digits[24];
        const std::to_chars_result r = std::to_chars(digits, digits + sizeof digits, value, base);
        return Append(digits, static_cast<std::size_t>(r.ptr - digits));
    }

    char buf_[kCapacity];
    std::size_t len_ = 0;
};

}  // namespace out
}  // namespace tqr
