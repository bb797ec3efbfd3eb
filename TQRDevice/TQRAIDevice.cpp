/*
 * Stores the controller and data id through the base, then a_ and b_, and calls InitSetting last
 * so that a driver's override finds them set; absent keys keep 1 and 0.
 */
#include <TQRDevice/TQRAIDevice.h>

#include <TQRDevice/ConfigRead.h>

TQRAIDevice::TQRAIDevice() : aux_word_(0), a_(1.0f), b_(0.0f) {}

int TQRAIDevice::Init(std::weak_ptr<TQRController> controller, unsigned int dataId,
                      const Json::Value& config) {
    namespace cfg = tqr::config;
    TQRVDevice::Init(controller, dataId, config);

    if (const Json::Value* app = cfg::FindObject(config, "appSetting")) {
        if (const Json::Value* v = cfg::Find(*app, "a")) a_ = cfg::Float(*v);
        if (const Json::Value* v = cfg::Find(*app, "b")) b_ = cfg::Float(*v);
    }
    return InitSetting(config);
}
