#include <TQRDevice/PMBusProtocol.h>

#include <array>
#include <cstring>

#include <TQRDevice/ConfigRead.h>
#include <TQRDevice/internal/OutputLine.h>

namespace {

constexpr std::uint8_t kSoi = 0x7E;  // "~"
constexpr std::uint8_t kEoi = 0x0D;  // CR
constexpr char kHexDigits[] = "0123456789ABCDEF";

// Working buffers of a request: 6 header bytes plus the largest INFO, and the
// text of the largest frame.
constexpr int kStagingSize = 512;
constexpr int kFrameTextSize = 1024;
static_assert(6 + PMBusProtocol::kMaxInfoLength <= kStagingSize, "staging too small");
static_assert(2 * PMBusProtocol::kMaxInfoLength + 18 <= kFrameTextSize, "frame text too small");
// Every pair of a stored text has a place in the decoded reply.
static_assert(PMBusProtocol::kFrameBufSize >= PMBusProtocol::kRecvBufSize / 2,
              "decoded reply too small");

// Check digit of LENGTH: the three digits of LENID summed, negated modulo 16.
std::uint8_t LengthCheck(unsigned int lenid) {
    const unsigned int sum = (lenid & 0xF) + ((lenid >> 4) & 0xF) + ((lenid >> 8) & 0xF);
    return static_cast<std::uint8_t>((0x10 - (sum & 0xF)) & 0xF);
}

// LENID, the low 12 bits of the decoded LENGTH field at positions 4 and 5.
unsigned int Lenid(const std::uint8_t* decoded) {
    return (static_cast<unsigned int>(decoded[4] & 0x0F) << 8) | decoded[5];
}

// The four CHKSUM digits for a character sum, most significant first.
void ChecksumDigits(std::uint16_t sum, std::uint8_t out[4]) {
    const std::uint16_t check = static_cast<std::uint16_t>(0x10000u - sum);
    out[0] = static_cast<std::uint8_t>(kHexDigits[(check >> 12) & 0xF]);
    out[1] = static_cast<std::uint8_t>(kHexDigits[(check >> 8) & 0xF]);
    out[2] = static_cast<std::uint8_t>(kHexDigits[(check >> 4) & 0xF]);
    out[3] = static_cast<std::uint8_t>(kHexDigits[check & 0xF]);
}

// Each character's value as a hexadecimal digit, kNotHex for the others.
constexpr std::uint8_t kNotHex = 0xFF;

constexpr std::array<std::uint8_t, 256> MakeHexValues() {
    std::array<std::uint8_t, 256> values{};
    for (unsigned int c = 0; c < 256; ++c) {
        if (c >= '0' && c <= '9') {
            values[c] = static_cast<std::uint8_t>(c - '0');
        } else if (c >= 'A' && c <= 'F') {
            values[c] = static_cast<std::uint8_t>(c - 'A' + 10);
        } else if (c >= 'a' && c <= 'f') {
            values[c] = static_cast<std::uint8_t>(c - 'a' + 10);
        } else {
            values[c] = kNotHex;
        }
    }
    return values;
}

constexpr std::array<std::uint8_t, 256> kHexValues = MakeHexValues();

// What sscanf("%2x") makes of a field of at most two characters whose first
// is not white space (0 stands for the text's end): two digits, one digit, or
// a sign and one digit, taken modulo 256; anything else converts nothing and
// gives 0. In "0x" the width leaves no room for digits after the prefix, so
// it reads as the digit 0.
std::uint8_t ScanField(std::uint8_t c0, std::uint8_t c1) {
    const std::uint8_t d0 = kHexValues[c0];
    const std::uint8_t d1 = kHexValues[c1];
    if (d0 != kNotHex) return d1 != kNotHex ? static_cast<std::uint8_t>((d0 << 4) | d1) : d0;
    if (d1 == kNotHex) return 0;
    if (c0 == '+') return d1;
    if (c0 == '-') return static_cast<std::uint8_t>(0x100 - d1);
    return 0;
}

bool IsBlank(std::uint8_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Any pair other than two digits: blanks, signs, stray characters, the text's
// end.
std::uint8_t ScanPair(const std::uint8_t* p, const std::uint8_t* end) {
    if (p + 1 < end && p[0] == ' ' && p[1] == ' ') return 0;
    // Like sscanf, a leading blank is skipped and the field read from what
    // follows, but never past the stored text.
    while (p < end && IsBlank(*p)) ++p;
    const std::uint8_t c0 = p < end ? p[0] : 0;
    const std::uint8_t c1 = p + 1 < end ? p[1] : 0;
    return ScanField(c0, c1);
}

// Nearly every pair of a reply is two digits; these two decide and convert
// them without a table, so that a whole text converts in one vectorisable
// pass.
inline bool IsHexDigit(std::uint8_t c) {
    // Both tests always run: no branch stands in the way of vectorising.
    const unsigned int digit = static_cast<std::uint8_t>(c - '0') < 10;
    const unsigned int letter = static_cast<std::uint8_t>((c | 0x20) - 'a') < 6;
    return (digit | letter) != 0;
}

// For a hexadecimal digit only: the low four bits, plus 9 for the letters of
// either case (bit 6 set; the digits have it clear).
inline std::uint8_t DigitValue(std::uint8_t c) {
    return static_cast<std::uint8_t>((c & 0xF) + 9 * ((c >> 6) & 1));
}

// Converts `count` pairs of digits from `text` into `out`. Not 0 when any of
// the characters was not a digit: `out` is then to be written again by the
// full rule. Branch-free, so that a block of constant size becomes a few
// vector steps.
inline std::uint8_t DecodeDigits(const std::uint8_t* text, std::uint8_t* out, unsigned int count) {
    std::uint8_t not_digit = 0;
    for (unsigned int k = 0; k < count; ++k) {
        const std::uint8_t hi = text[2 * k];
        const std::uint8_t lo = text[2 * k + 1];
        not_digit |= static_cast<std::uint8_t>(static_cast<unsigned int>(!IsHexDigit(hi)) |
                                               static_cast<unsigned int>(!IsHexDigit(lo)));
        out[k] = static_cast<std::uint8_t>((DigitValue(hi) << 4) | DigitValue(lo));
    }
    return not_digit;
}

constexpr unsigned int kBlockPairs = 16;

// One pair: the digits' own conversion when both are digits, else the full
// rule.
inline std::uint8_t PairValue(const std::uint8_t* p, const std::uint8_t* end) {
    std::uint8_t value;
    if (p + 1 < end && DecodeDigits(p, &value, 1) == 0) return value;
    return ScanPair(p, end);
}

// The 16-bit character sum of p[0..n). Summed wide so that the loop
// vectorises; only the low 16 bits count.
std::uint16_t CharacterSum(const std::uint8_t* p, unsigned int n) {
    unsigned int sum = 0;
    for (unsigned int i = 0; i < n; ++i) sum += p[i];
    return static_cast<std::uint16_t>(sum);
}

// How many bytes of p[0..n) a frame takes: up to and including the first CR,
// or all of them when there is none yet.
unsigned int UpToCr(const unsigned char* p, unsigned int n) {
    const void* cr = std::memchr(p, kEoi, n);
    return cr ? static_cast<unsigned int>(static_cast<const unsigned char*>(cr) - p) + 1 : n;
}

}  // namespace

PMBusProtocol::PMBusProtocol() : data_(frame_buf_), ver_(0x20) {
    std::memset(recv_buf_, 0, sizeof(recv_buf_));
    std::memset(frame_buf_, 0, sizeof(frame_buf_));
    dev_addr_ = 1;
}

PMBusProtocol::~PMBusProtocol() = default;

std::uint8_t PMBusProtocol::DecodePair(const std::uint8_t* p, const std::uint8_t* end) {
    return PairValue(p, end);
}

int PMBusProtocol::InitSetting(const Json::Value& config) {
    namespace cfg = tqr::config;
    if (const Json::Value* app = cfg::FindObject(config, "appSetting")) {
        // Given in decimal: 32 is VER 0x20.
        if (const Json::Value* v = cfg::Find(*app, "version"))
            ver_ = static_cast<std::uint8_t>(cfg::Int(*v));
    }
    return TQRVDevice::InitSetting(config);
}

bool PMBusProtocol::process_error() {
    return true;
}

void PMBusProtocol::write_pmbus_cmd(unsigned char cid1, unsigned char cid2) {
    write_pmbus_cmd(cid1, cid2, nullptr, 0);
}

void PMBusProtocol::write_pmbus_cmd(unsigned char cid1, unsigned char cid2,
                                    const unsigned char* info, int length) {
    const bool has_info = info != nullptr && length > 0;
    if (has_info && length > kMaxInfoLength) {
        // There is no result to refuse with; say so and send nothing.
        (tqr::out::Line() << "PMBusProtocol write_pmbus_cmd info length " << length << " exceeds "
                          << kMaxInfoLength << ", nothing sent\n")
            .Write();
        return;
    }

    // Only the part a request uses is written, and only that is read.
    std::uint8_t staging[kStagingSize];
    std::uint8_t frame[kFrameTextSize];
    frame[0] = kSoi;

    staging[0] = ver_;
    staging[1] = dev_addr_;
    staging[2] = cid1;
    staging[3] = cid2;
    const int info_len = has_info ? length : 0;
    if (has_info) std::memcpy(staging + 6, info, static_cast<std::size_t>(info_len));

    const unsigned int lenid = 2u * static_cast<unsigned int>(info_len);
    staging[4] = static_cast<std::uint8_t>(((lenid >> 8) & 0x0F) | (LengthCheck(lenid) << 4));
    staging[5] = static_cast<std::uint8_t>(lenid & 0xFF);

    // Each byte written as its two digits, summed on the way.
    const unsigned int bytes = 6u + static_cast<unsigned int>(info_len);
    unsigned int sum = 0;
    for (unsigned int i = 0; i < bytes; ++i) {
        const std::uint8_t hi = static_cast<std::uint8_t>(kHexDigits[staging[i] >> 4]);
        const std::uint8_t lo = static_cast<std::uint8_t>(kHexDigits[staging[i] & 0xF]);
        frame[1 + 2 * i] = hi;
        frame[2 + 2 * i] = lo;
        sum += hi + lo;
    }
    unsigned int pos = 1 + 2 * bytes;
    ChecksumDigits(static_cast<std::uint16_t>(sum), frame + pos);
    pos += 4;
    frame[pos++] = kEoi;

    TQRSPDevice::SendData(frame, pos);
}

void PMBusProtocol::Reject() {
    processing_ = 0;
    rx_len_ = 0;
}

bool PMBusProtocol::process(unsigned char* data, unsigned int length) {
    TQRSPDevice::process(data, length);
    if (data == nullptr) length = 0;

    if (rx_len_ != 0) {
        if (!AppendToFrame(data, length)) return Overflow(true);
    } else if (!StartFrame(data, length)) {
        return Overflow(false);
    }
    if (rx_len_ < 6 || recv_buf_[rx_len_ - 1] != kEoi) return true;  // wait for more

    // Some devices end a frame with several CRs; keep one.
    while (rx_len_ >= 2 && recv_buf_[rx_len_ - 2] == kEoi) --rx_len_;
    const unsigned int len = rx_len_;

    if (!ChecksumHolds(len)) {
        Reject();
        return true;
    }
    DecodeText(len);
    if (!LengthCheckHolds()) {
        InfoLog("ProtocolDebug:PMBusProtocol data_id:{} cid1:{} cid2:{} lchecksum mismatch",
                data_id_, data_[2], data_[3]);
        tqr::out::Write("PMBusProtocol checksum mismatch2\n");
        Reject();
        return true;
    }
    if (ErrorReturn()) {
        InfoLog("ProtocolDebug:PMBusProtocol process error data_id:{} cid1:{} cid2:{}", data_id_,
                data_[2], data_[3]);
        tqr::out::Write("ProtocolDebug:PMBusProtocol process error ");
        Reject();
        return process_error();
    }
    return HandOver();
}

// A frame is in progress: the whole chunk must fit, even when it is cut at
// its first CR. A "~" in it is an ordinary character.
bool PMBusProtocol::AppendToFrame(const unsigned char* data, unsigned int length) {
    if (rx_len_ > kRecvBufSize || length > kRecvBufSize - rx_len_) return false;
    if (length != 0) {
        const unsigned int n = UpToCr(data, length);
        std::memcpy(recv_buf_ + rx_len_, data, n);
        rx_len_ += n;
    }
    return true;
}

// Idle: a frame starts at the first "~"; noise before it and anything after
// its CR are dropped. A chunk without "~" stores nothing.
bool PMBusProtocol::StartFrame(const unsigned char* data, unsigned int length) {
    const void* found = length != 0 ? std::memchr(data, kSoi, length) : nullptr;
    if (found == nullptr) return true;
    const unsigned char* soi = static_cast<const unsigned char*>(found);
    const unsigned int n = UpToCr(soi, length - static_cast<unsigned int>(soi - data));
    if (n > kRecvBufSize) return false;
    std::memcpy(recv_buf_, soi, n);
    rx_len_ = n;
    return true;
}

// Nothing of the chunk is kept and the round ends at once. In the middle of a
// frame the overflow gives up a frame that had begun, judged as any rejected
// frame is (true); a first piece too long for the buffer is a chunk refused
// outright, as SPModbus refuses one that does not fit (false).
bool PMBusProtocol::Overflow(bool result) {
    tqr::out::Write("PMBusProtocol buffer overflow\n");
    Reset();
    return result;
}

// CHKSUM covers VER through the last INFO character. A text too short to
// hold four CHKSUM characters is rejected without comparing anything.
bool PMBusProtocol::ChecksumHolds(unsigned int len) const {
    std::uint8_t expected[4];
    ChecksumDigits(len > 6 ? CharacterSum(recv_buf_ + 1, len - 6) : 0, expected);
    if (len >= 5 && std::memcmp(recv_buf_ + len - 5, expected, 4) == 0) return true;

    unsigned int received[4];
    for (int j = 0; j < 4; ++j) {
        const long at = static_cast<long>(len) - 5 + j;
        received[j] = at >= 0 ? recv_buf_[at] : 0u;
    }
    tqr::out::Line line;
    line << "PMBusProtocol checksum mismatch total:" << static_cast<int>(len) << ", first:";
    line.Hex(recv_buf_[0]) << " last:";
    line.Hex(recv_buf_[len - 1]);
    for (int j = 0; j < 4; ++j) {
        line << ' ';
        line.Hex(received[j]) << ':';
        line.Hex(expected[j]);
    }
    (line << '\n').Write();
    return false;
}

// Every pair that starts before the final CR, CHKSUM included. Positions the
// reply does not reach keep what they held.
void PMBusProtocol::DecodeText(unsigned int len) {
    const std::uint8_t* text = recv_buf_ + 1;
    const unsigned int pairs = (len - 1) / 2;
    // All digits, as a reply nearly always is: one pass in whole blocks, the
    // last block overlapping the one before rather than ending in a slow
    // tail. Otherwise the same positions are written again pair by pair
    // with the full rule.
    std::uint8_t not_digit = 0;
    unsigned int k = 0;
    for (; k + kBlockPairs <= pairs; k += kBlockPairs)
        not_digit |= DecodeDigits(text + 2 * k, frame_buf_ + k, kBlockPairs);
    if (k < pairs && pairs >= kBlockPairs) {
        k = pairs - kBlockPairs;
        not_digit |= DecodeDigits(text + 2 * k, frame_buf_ + k, kBlockPairs);
    } else if (k < pairs) {
        not_digit |= DecodeDigits(text + 2 * k, frame_buf_ + k, pairs - k);
    }
    if (not_digit == 0) return;

    const std::uint8_t* end = recv_buf_ + len;
    for (k = 0; k < pairs; ++k) frame_buf_[k] = PairValue(text + 2 * k, end);
}

bool PMBusProtocol::LengthCheckHolds() const {
    return (data_[4] >> 4) == LengthCheck(Lenid(data_));
}

bool PMBusProtocol::ErrorReturn() const {
    const std::uint8_t rtn = data_[3];
    return (rtn >= 0x01 && rtn <= 0x06) || (rtn >= 0xE0 && rtn <= 0xEF);
}

// LENID alone, readable as a 16-bit value at position 4, and the driver's
// turn.
bool PMBusProtocol::HandOver() {
    const std::uint16_t lenid = static_cast<std::uint16_t>(Lenid(data_));
    std::memcpy(frame_buf_ + 4, &lenid, sizeof(lenid));
    rx_len_ = 0;
    return process_data();
}
