#include <TQRDevice/TQRDIDevice.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include <TQRDevice/ConfigRead.h>

namespace {

// atof of the text, truncated toward zero. Texts beyond the range of int
// saturate and "nan" gives 0, where a plain conversion would be undefined.
std::int32_t TruncatedInt(const std::string& text) {
    const double d = std::atof(text.c_str());
    if (std::isnan(d)) return 0;
    if (d >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    if (d <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(d);
}

}  // namespace

TQRDIDevice::TQRDIDevice() : value_(true), count_(0) {}

int TQRDIDevice::Init(std::weak_ptr<TQRController> controller, unsigned int dataId,
                      const Json::Value& config) {
    namespace cfg = tqr::config;
    TQRVDevice::Init(controller, dataId, config);

    // A boolean, or a number (true unless 0); a text throws.
    if (const Json::Value* v = cfg::Find(config, "value")) value_ = v->asBool();

    const Json::Value* app = cfg::Find(config, "appSetting");
    if (app != nullptr && app->isObject()) {
        if (const Json::Value* v = cfg::Find(*app, "count")) count_ = TruncatedInt(cfg::Text(*v));
    }
    return InitSetting(config);
}
