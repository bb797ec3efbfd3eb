// The conversion of one reply pair must stay exactly what sscanf("%2x") gives
// when it reads from the pair's first character to the end of the stored text,
// whatever the two bytes are.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "PMBusTestDriver.h"

namespace {

class PairDecoder : public TestPMBus {
  public:
    static std::uint8_t Decode(const std::string& text) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
        return DecodePair(p, p + text.size());
    }
    using PMBusProtocol::DecodePair;
};

// sscanf on a NUL-terminated copy of the text that follows the pair's start,
// with the one rule sscanf does not give: two blanks make 0.
std::uint8_t Reference(const std::string& text) {
    if (text.size() >= 2 && text[0] == ' ' && text[1] == ' ') return 0;
    const std::string copy = text;  // c_str() ends it with a NUL
    unsigned int value = 0;
    if (std::sscanf(copy.c_str(), "%2x", &value) != 1) return 0;
    return static_cast<std::uint8_t>(value);
}

// What may follow a pair in a stored text: nothing (the pair ends the text),
// the final CR, further digits, and white space or a sign that a leading blank
// makes sscanf read on into.
const std::vector<std::string> kTails = {"",        "\r",   "7E\r", "E\r",
                                         " \t3F\r", "-9\r", "\r\r", "0x\r"};

TEST(PMBusPairDecode, EveryTwoByteInputMatchesSscanf) {
    int mismatches = 0;
    for (const std::string& tail : kTails) {
        for (unsigned int a = 0; a < 256; ++a) {
            for (unsigned int b = 0; b < 256; ++b) {
                std::string text;
                text += static_cast<char>(a);
                text += static_cast<char>(b);
                text += tail;
                const std::uint8_t got = PairDecoder::Decode(text);
                const std::uint8_t want = Reference(text);
                if (got != want && ++mismatches <= 10) {
                    ADD_FAILURE() << "bytes " << a << "," << b << " tail size " << tail.size()
                                  << ": got " << int(got) << ", sscanf gives " << int(want);
                }
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

// The last pair of an odd text is one character and the final CR.
TEST(PMBusPairDecode, OneCharacterBeforeTheFinalCr) {
    for (unsigned int c = 0; c < 256; ++c) {
        std::string text;
        text += static_cast<char>(c);
        text += '\r';
        EXPECT_EQ(PairDecoder::Decode(text), Reference(text)) << "character " << c;
    }
}

// sscanf would run past the stored text on stale bytes; the decoder stops at
// the text's end.
TEST(PMBusPairDecode, BlankSkippingStopsAtTheTextEnd) {
    const std::string buffer = " \r12";
    const auto* p = reinterpret_cast<const std::uint8_t*>(buffer.data());
    EXPECT_EQ(PairDecoder::DecodePair(p, p + 2), 0u);
    EXPECT_EQ(PairDecoder::DecodePair(p, p + 4), 0x12u);
}

// ---------------------------------------------------------------------------
// The same rule inside whole replies, where most text converts in blocks.

// Every position of an accepted reply's `frame` (from "~" to CR) decoded as
// sscanf reads it from the pair's start to the frame's end.
void ExpectDecodedAsSscanf(const TestPMBus& dev, const std::string& frame) {
    const std::size_t pairs = (frame.size() - 2) / 2;
    for (std::size_t k = 0; k < pairs; ++k) {
        const std::uint8_t want = Reference(frame.substr(1 + 2 * k));
        ASSERT_EQ(dev.frame_buf_[k], want)
            << "pair " << k << " \"" << frame.substr(1 + 2 * k, 2) << "\"";
    }
    EXPECT_EQ(dev.frame_buf_[pairs], 0x5A) << "past the reply";
}

// A reply for each first character, its INFO pairing it with every second
// character (but CR, which ends the frame): all pairs but a few digit ones
// take the full rule.
TEST(PMBusPairDecode, EveryPairInsideAReply) {
    for (unsigned int a = 0; a < 256; ++a) {
        if (a == '\r') continue;
        std::string text = "20014000C004";
        for (unsigned int b = 0; b < 256; ++b) {
            if (b == '\r') continue;
            text += static_cast<char>(a);
            text += static_cast<char>(b);
        }
        const std::string frame = WithChecksum(text);
        TestPMBus dev;
        std::fill(std::begin(dev.frame_buf_), std::end(dev.frame_buf_), 0x5A);
        dev.Feed(frame);
        ASSERT_EQ(dev.data_calls, 1) << "first character " << a;
        dev.frame_buf_[4] = 0xC0;  // undo the hand-over's LENID
        dev.frame_buf_[5] = 0x04;
        ExpectDecodedAsSscanf(dev, frame);
    }
}

// Replies of digits only, of every length around the block size, in both
// cases: the whole blocks, the overlapping last one and the short tail.
TEST(PMBusPairDecode, DigitRepliesOfEveryLength) {
    const std::string digits = "0123456789ABCDEFabcdef";
    for (std::size_t info = 0; info <= 60; ++info) {
        std::string text = "20014000C004";
        for (std::size_t i = 0; i < 2 * info; ++i) text += digits[(i * 7 + info) % digits.size()];
        const std::string frame = WithChecksum(text);
        TestPMBus dev;
        std::fill(std::begin(dev.frame_buf_), std::end(dev.frame_buf_), 0x5A);
        dev.Feed(frame);
        ASSERT_EQ(dev.data_calls, 1) << info << " INFO bytes";
        dev.frame_buf_[4] = 0xC0;
        dev.frame_buf_[5] = 0x04;
        ExpectDecodedAsSscanf(dev, frame);
    }
}

}  // namespace
