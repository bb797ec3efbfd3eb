// PMBusProtocol requests and replies. The harness frames replies itself
// (hex text, LENGTH with its check digit, CHKSUM), so mutation works on
// replies that pass both checksums.
//
// Input (multi-byte fields big-endian):
//   header   bit 0: Init with appSetting {"version", "addr"}, the two bytes
//            that follow (as decimal numbers, or as texts with bit 1)
//   records, until the input runs out:
//     op     bits 0-1: 0 request with INFO, 1 request without, 2 reply, 3 fill
//            bit 2: reply goes as given (raw text); fill starts without "~"
//            bit 3: reply gets a wrong LENGTH check digit
//            bits 5-7: chunking (0 one chunk, 1 byte by byte, k chunks of k)
//     0      cid1, cid2, n (2 bytes, signed), then min(n, 503) INFO bytes
//     1      cid1, cid2
//     2      len (1 byte), then len bytes: VER ADR CID1 RTN INFO..., or the
//            raw text
//     3      count (2 bytes, taken modulo 8208): "~" and count - 1 bytes
//            without a CR, in one chunk
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <TQRDevice/TQRDevice.h>

#include "FuzzInput.h"

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "pmbus harness: %s\n", what);
    std::abort();
}

unsigned LengthCheck(unsigned lenid) {
    const unsigned sum = (lenid & 0xF) + ((lenid >> 4) & 0xF) + ((lenid >> 8) & 0xF);
    return (0x10 - (sum & 0xF)) & 0xF;
}

void PutHex(std::vector<std::uint8_t>& out, unsigned byte) {
    out.push_back(static_cast<std::uint8_t>(kHex[(byte >> 4) & 0xF]));
    out.push_back(static_cast<std::uint8_t>(kHex[byte & 0xF]));
}

// CHKSUM of the text from after "~" up to its end, appended with the CR.
void Close(std::vector<std::uint8_t>& frame) {
    unsigned sum = 0;
    for (std::size_t i = 1; i < frame.size(); ++i) sum += frame[i];
    const unsigned check = (0x10000u - (sum & 0xFFFFu)) & 0xFFFFu;
    PutHex(frame, check >> 8);
    PutHex(frame, check & 0xFF);
    frame.push_back(0x0D);
}

// What the replayed corpus reached.
struct Reached {
    unsigned long requests = 0;
    unsigned long accepted = 0;
    unsigned long errors = 0;
    unsigned long overflows = 0;
} g_reached;

// Checks every request frame the device sends.
class FuzzController : public TQRController {
  public:
    int SendData(unsigned, const unsigned char* data, unsigned length, int) override {
        if (length < 18 || length % 2 != 0 || length - 18 > 2u * PMBusProtocol::kMaxInfoLength)
            Fail("request of a bad length");
        if (data[0] != '~' || data[length - 1] != 0x0D) Fail("request not framed");
        if (data[1] != kHex[ver >> 4] || data[2] != kHex[ver & 0xF] || data[3] != kHex[adr >> 4] ||
            data[4] != kHex[adr & 0xF])
            Fail("request with another VER or ADR");
        std::vector<std::uint8_t> text(data, data + length - 5);
        Close(text);
        if (std::memcmp(text.data(), data, length) != 0) Fail("request with a bad CHKSUM");
        ++g_reached.requests;
        return static_cast<int>(length);
    }
    void LogLine(const std::string&) override {}

    unsigned ver = 0x20;
    unsigned adr = 1;
};

class FuzzPMBus : public PMBusProtocol {
  public:
    int Reset() override {
        ++g_reached.overflows;
        return PMBusProtocol::Reset();
    }
    int LoadFromCacheData(const char*, unsigned int) override { return 0; }
    bool process_data() override {
        if (rx_len_ != 0) Fail("process_data with text still stored");
        ++accepted;
        ++g_reached.accepted;
        return true;
    }
    bool process_error() override {
        ++errors;
        ++g_reached.errors;
        return PMBusProtocol::process_error();
    }
    bool Idle() const { return rx_len_ == 0; }
    const std::uint8_t* Decoded() const { return frame_buf_; }

    int accepted = 0;
    int errors = 0;
};

// A well-formed reply for VER ADR CID1 RTN and INFO.
std::vector<std::uint8_t> Frame(const std::vector<std::uint8_t>& body, bool bad_length_check) {
    std::array<std::uint8_t, 4> head{};
    for (std::size_t i = 0; i < head.size() && i < body.size(); ++i) head[i] = body[i];
    const std::size_t info = body.size() > 4 ? body.size() - 4 : 0;
    const unsigned lenid = static_cast<unsigned>(2 * info);
    unsigned lcheck = LengthCheck(lenid);
    if (bad_length_check) lcheck ^= 1;

    std::vector<std::uint8_t> frame{'~'};
    for (std::uint8_t b : head) PutHex(frame, b);
    PutHex(frame, (lcheck << 4) | (lenid >> 8));
    PutHex(frame, lenid & 0xFF);
    for (std::size_t i = 4; i < body.size(); ++i) PutHex(frame, body[i]);
    Close(frame);
    return frame;
}

bool ErrorReturn(unsigned rtn) {
    return (rtn >= 0x01 && rtn <= 0x06) || (rtn >= 0xE0 && rtn <= 0xEF);
}

// The decoded reply as process_data finds it.
void CheckDecoded(const FuzzPMBus& dev, const std::vector<std::uint8_t>& body) {
    const std::uint8_t* d = dev.Decoded();
    for (std::size_t i = 0; i < 4; ++i)
        if (d[i] != (i < body.size() ? body[i] : 0)) Fail("decoded header differs");
    std::uint16_t lenid;
    std::memcpy(&lenid, d + 4, sizeof lenid);
    const std::size_t info = body.size() > 4 ? body.size() - 4 : 0;
    if (lenid != 2 * info) Fail("decoded LENID differs");
    for (std::size_t i = 0; i < info; ++i)
        if (d[6 + i] != body[4 + i]) Fail("decoded INFO differs");
}

}  // namespace

extern "C" int TqrFuzzReplayVerdict(void) {
    std::fprintf(stderr,
                 "pmbus replay: requests %lu, accepted replies %lu, error replies %lu, "
                 "overflows %lu\n",
                 g_reached.requests, g_reached.accepted, g_reached.errors, g_reached.overflows);
    const bool all = g_reached.requests != 0 && g_reached.accepted != 0 && g_reached.errors != 0 &&
                     g_reached.overflows != 0;
    if (!all) std::fprintf(stderr, "pmbus replay: the corpus misses one of them\n");
    return all ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FILE* quiet = std::freopen("/dev/null", "w", stdout);
    (void)quiet;
    tqrfuzz::Reader in{data, size};
    auto controller = std::make_shared<FuzzController>();
    FuzzPMBus dev;

    const unsigned header = in.Byte();
    Json::Value config(Json::objectValue);
    if ((header & 1) != 0) {
        const unsigned version = in.Byte();
        const unsigned addr = in.Byte();
        Json::Value& app = config["appSetting"];
        if ((header & 2) != 0) {
            app["version"] = std::to_string(version);
            app["addr"] = std::to_string(addr);
        } else {
            app["version"] = version;
            app["addr"] = addr;
        }
        controller->ver = version;
        controller->adr = addr;
    }
    dev.Init(controller, 7, config);

    static std::array<std::uint8_t, PMBusProtocol::kMaxInfoLength> info;
    while (!in.Empty()) {
        const unsigned op = in.Byte();
        const unsigned chunking = op >> 5;
        const auto feed = [&](unsigned char* p, unsigned int n) { dev.process(p, n); };
        switch (op & 3) {
            case 0: {
                const std::uint8_t cid1 = in.Byte();
                const std::uint8_t cid2 = in.Byte();
                const int n = in.SignedWord();
                const std::size_t take = n <= 0 ? 0
                                         : n < PMBusProtocol::kMaxInfoLength
                                             ? n
                                             : PMBusProtocol::kMaxInfoLength;
                info.fill(0);
                const std::vector<std::uint8_t> bytes = in.Take(take);
                std::copy(bytes.begin(), bytes.end(), info.begin());
                dev.write_pmbus_cmd(cid1, cid2, info.data(), n);
                break;
            }
            case 1: {
                const std::uint8_t cid1 = in.Byte();
                dev.write_pmbus_cmd(cid1, in.Byte());
                break;
            }
            case 2: {
                const std::vector<std::uint8_t> body = in.Take(in.Byte());
                if ((op & 4) != 0) {
                    tqrfuzz::FeedChunks(body, chunking, feed);
                    break;
                }
                const bool bad_check = (op & 8) != 0;
                const bool fresh = dev.Idle();
                const int accepted = dev.accepted;
                const int errors = dev.errors;
                tqrfuzz::FeedChunks(Frame(body, bad_check), chunking, feed);
                if (!fresh) break;
                // A framed reply to an idle receiver is judged by its LENGTH
                // check digit and RTN alone.
                const unsigned rtn = body.size() > 3 ? body[3] : 0;
                const bool want_error = !bad_check && ErrorReturn(rtn);
                const bool want_data = !bad_check && !want_error;
                if (!dev.Idle()) Fail("framed reply left text stored");
                if ((dev.accepted != accepted) != want_data)
                    Fail("framed reply not accepted as due");
                if ((dev.errors != errors) != want_error) Fail("error RTN not reported as due");
                if (want_data) CheckDecoded(dev, body);
                break;
            }
            default: {
                // Just past the 8192 bytes the receiver holds.
                const unsigned count = in.Word() % 8208;
                std::vector<std::uint8_t> fill(count, 'A');
                if (!fill.empty() && (op & 4) == 0) fill[0] = '~';
                tqrfuzz::FeedChunks(fill, 0, feed);
                break;
            }
        }
    }
    return 0;
}
