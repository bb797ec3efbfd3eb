#pragma once

#include <TQRDevice/Export.h>

#include <cstdint>

#include <TQRDevice/TQRVDevice.h>

// Base of digital-input drivers: reads its own keys, then the common
// settings. The values kept here are for the driver.
class TQR_EXPORT TQRDIDevice : public TQRVDevice {
  public:
    TQRDIDevice();

    int Init(std::weak_ptr<TQRController> controller, unsigned int dataId,
             const Json::Value& config) override;

    // The driver reads its digital inputs here (ReadDi) and handles them.
    // Nothing in the device layer calls it.
    virtual int ProcessInput() = 0;

  protected:
    bool value_;          // top-level "value"
    std::int32_t count_;  // "count" in "appSetting"
};
