// Byte-wise reading of a fuzz input and the chunked feeding shared by the
// harnesses. Multi-byte fields are big-endian whatever the host is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tqrfuzz {

// Gives the input out piece by piece; zeros once it runs dry.
struct Reader {
    const std::uint8_t* p;
    std::size_t n;

    bool Empty() const { return n == 0; }
    std::uint8_t Byte() {
        if (n == 0) return 0;
        --n;
        return *p++;
    }
    unsigned Word() {
        const unsigned hi = Byte();
        return (hi << 8) | Byte();
    }
    // The word as a two's-complement 16-bit value: 10 stays 10, 0xFFFF is -1.
    int SignedWord() {
        const unsigned w = Word();
        return w >= 0x8000u ? static_cast<int>(w) - 0x10000 : static_cast<int>(w);
    }
    // Up to `count` bytes, fewer when the input runs out.
    std::vector<std::uint8_t> Take(std::size_t count) {
        if (count > n) count = n;
        std::vector<std::uint8_t> out(p, p + count);
        p += count;
        n -= count;
        return out;
    }
};

// Chunking modes of a record: 0 hands the bytes over in one call, 1 byte by
// byte, k (2 to 7) in chunks of k bytes. Every chunk lives in a buffer of
// exactly its own size so that a read past it is caught; no bytes at all
// make one empty call.
template <typename Feed>
void FeedChunks(const std::vector<std::uint8_t>& bytes, unsigned mode, Feed&& feed) {
    if (bytes.empty()) {
        feed(nullptr, 0u);
        return;
    }
    const std::size_t step = mode == 0 ? bytes.size() : mode;
    for (std::size_t at = 0; at < bytes.size(); at += step) {
        const std::size_t len = bytes.size() - at < step ? bytes.size() - at : step;
        std::vector<std::uint8_t> chunk(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                        bytes.begin() + static_cast<std::ptrdiff_t>(at + len));
        feed(chunk.data(), static_cast<unsigned int>(chunk.size()));
    }
}

}  // namespace tqrfuzz

// Set by a harness that has a verdict on a whole replayed corpus (see
// ReplayMain.cpp); 0 means the corpus did what it is there for.
extern "C" int TqrFuzzReplayVerdict(void);
