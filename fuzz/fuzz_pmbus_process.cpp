// PMBusProtocol::process on arbitrary bytes in chunks.
#include <cstdint>
#include <cstdio>
#include <vector>

#include <TQRDevice/TQRDevice.h>

namespace {
class FuzzPMBus : public PMBusProtocol {
  public:
    int LoadFromCacheData(const char*, unsigned int) override { return 0; }
    bool process_data() override {
        unsigned sum = 0;
        for (unsigned i = 0; i < 64; ++i) sum += frame_buf_[i];
        return sum != 0xFFFFFFFFu;
    }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FILE* quiet = std::freopen("/dev/null", "w", stdout);
    (void)quiet;
    if (size == 0) return 0;
    FuzzPMBus dev;
    // First byte: chunk size; 0 gives the whole rest in one chunk.
    const size_t step = data[0];
    size_t pos = 1;
    while (pos < size) {
        size_t chunk = step == 0 ? size - pos : step;
        if (chunk > size - pos) chunk = size - pos;
        std::vector<uint8_t> bytes(data + pos, data + pos + chunk);
        dev.process(bytes.data(), static_cast<unsigned int>(bytes.size()));
        pos += chunk;
    }
    return 0;
}
