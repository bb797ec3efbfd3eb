#pragma once

#include <TQRDevice/Export.h>

#include <cstdint>

#include <TQRDevice/TQRVDevice.h>

// Base of analog-input drivers: reads its own keys "a" and "b", then the
// common settings. The values kept here are for the driver.
class TQR_EXPORT TQRAIDevice : public TQRVDevice {
  public:
    TQRAIDevice();

    int Init(std::weak_ptr<TQRController> controller, unsigned int dataId,
             const Json::Value& config) override;

    // The driver reads its analog inputs here (ReadAi) and handles them.
    // Nothing in the device layer calls it.
    virtual int ProcessInput() = 0;

  protected:
    std::uint32_t aux_word_;  // for drivers: the library never reads it; keeps the layout
    float a_;                 // "a" in "appSetting"
    float b_;                 // "b" in "appSetting"
};
