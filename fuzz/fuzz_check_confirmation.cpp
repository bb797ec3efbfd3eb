// The length rules and tivu_check_confirmation on both sides: a request of
// any shape (its indication lengths too) and a reply checked against it.
//
// Input:
//   flags    bit 0: the reply goes as given, no CRC appended
//            bit 1: err is null
//   slave    the context's slave (taken modulo 248)
//   reqlen   1 byte, then reqlen bytes of request without its CRC (the
//            harness appends it; requests shorter than 6 bytes are skipped)
//   reply    the rest of the input, without its CRC
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <TQRSPProcessor/tivu_modbus.h>

#include "FuzzInput.h"

namespace {

// Function codes the seeds hold accepted replies for, and what was accepted.
constexpr int kCodes[] = {1, 2, 3, 4, 5, 6, 7, 15, 16, 17, 22, 23};
unsigned long g_accepted[256] = {};
unsigned long g_rejected = 0;

[[noreturn]] void Fail(const char* what, int got, int want) {
    std::fprintf(stderr, "confirmation harness: %s (%d, expected %d)\n", what, got, want);
    std::abort();
}

void AppendCrc(std::vector<std::uint8_t>& frame) {
    const std::uint16_t crc =
        _tivu_modbus_rtu_crc16(frame.data(), static_cast<std::uint16_t>(frame.size()));
    frame.push_back(static_cast<std::uint8_t>(crc >> 8));
    frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
}

}  // namespace

extern "C" int TqrFuzzReplayVerdict(void) {
    int missing = 0;
    for (int f : kCodes) {
        std::fprintf(stderr, "confirmation replay: FC %d accepted: %lu\n", f, g_accepted[f]);
        if (g_accepted[f] == 0) missing = 1;
    }
    std::fprintf(stderr, "confirmation replay: rejected: %lu\n", g_rejected);
    if (g_rejected == 0) missing = 1;
    if (missing) std::fprintf(stderr, "confirmation replay: the corpus misses a case\n");
    return missing;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static tivu_modbus_t* ctx = tivu_modbus_new_rtu();
    tqrfuzz::Reader in{data, size};
    const unsigned flags = in.Byte();
    tivu_modbus_set_slave(ctx, in.Byte() % 248);
    std::vector<std::uint8_t> req = in.Take(in.Byte());
    // The rules take a request basis as given: slave, function, two fields.
    if (req.size() < 6) return 0;
    AppendCrc(req);
    std::vector<std::uint8_t> rsp = in.Take(in.n);
    if ((flags & 1) == 0) AppendCrc(rsp);
    const unsigned h = ctx->backend->header_length;

    // Request side: the indication lengths read only what the fixed part
    // holds, so ask only when it is there.
    const int function = req[h];
    const unsigned meta = tivu_compute_meta_length_after_function(function, MSG_INDICATION);
    if (req.size() >= h + 1 + meta)
        (void)tivu_compute_data_length_after_meta(ctx, req.data(), MSG_INDICATION);
    const int expected = tivu_compute_response_length_from_request(ctx, req.data());

    // Reply side, in an exact-size buffer so that a read past it is caught.
    std::vector<std::uint8_t> reply(rsp);
    if (reply.size() >= h + 2) {
        (void)tivu_compute_meta_length_after_function(reply[h], MSG_CONFIRMATION);
        (void)tivu_compute_data_length_after_meta(ctx, reply.data(), MSG_CONFIRMATION);
    }
    int err = 0;
    const int rc =
        tivu_check_confirmation(ctx, req.data(), reply.data(), static_cast<int>(reply.size()),
                                (flags & 2) != 0 ? nullptr : &err);
    if (rc < 0) ++g_rejected;
    if (rc >= 0) {
        ++g_accepted[req[h]];
        // What an accepted reply must have been.
        if (expected != -1 && static_cast<int>(reply.size()) != expected)
            Fail("accepted reply of another length", static_cast<int>(reply.size()), expected);
        if (reply[h] != req[h]) Fail("accepted reply of another function", reply[h], req[h]);
        if (err != 0) Fail("accepted reply wrote err", err, 0);
    }
    return 0;
}
