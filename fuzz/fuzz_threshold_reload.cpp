// Threshold reloads from arbitrary JSON text.
#include <cstdint>
#include <memory>
#include <stdexcept>

#include <json/json.h>

#include <TQRDevice/TQRDevice.h>

namespace {
class FuzzDevice : public TQRVDevice {
  public:
    FuzzDevice() { ao_signal_ids_ = {"ABCDEFGHI", "121230280010", "AI0"}; }
    int LoadFromCacheData(const char*, unsigned int) override { return 0; }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static auto controller = std::make_shared<TQRController>();
    FuzzDevice dev;
    dev.Init(controller, 1, Json::Value());
    int ret = 0;
    try {
        dev.DeviceIoControl(310, data, static_cast<int>(size), nullptr, 0, ret);
        dev.Reset();
    } catch (const Json::Exception&) {
        // Type misuse in the text is reported to the caller by design.
    }
    return 0;
}
