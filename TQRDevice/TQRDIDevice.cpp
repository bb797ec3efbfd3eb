/*
 * Fills value_ from the top level and count_ from appSetting before InitSetting runs, so a
 * driver's override already sees both.
 */
#include <TQRDevice/TQRDIDevice.h>

#include <TQRDevice/ConfigRead.h>

TQRDIDevice::TQRDIDevice() : value_(true), count_(0) {}

int TQRDIDevice::Init(std::weak_ptr<TQRController> controller, unsigned int dataId,
                      const Json::Value& config) {
    namespace cfg = tqr::config;
    TQRVDevice::Init(controller, dataId, config);

    // A boolean, or a number (true unless 0); a text throws.
    if (const Json::Value* v = cfg::Find(config, "value")) value_ = v->asBool();

    if (const Json::Value* app = cfg::FindObject(config, "appSetting")) {
        // Without this key count_ stays as it was, 0 at first.
        if (const Json::Value* v = cfg::Find(*app, "count"))
            count_ = cfg::ToTruncatedInt(cfg::Text(*v));
    }
    return InitSetting(config);
}
