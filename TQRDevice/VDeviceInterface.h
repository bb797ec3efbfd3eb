#pragma once

#include <TQRDevice/Export.h>

#include <cstdint>
#include <string>

// What the host controller sees of every device.
class TQR_EXPORT VDeviceInterface {
  public:
    VDeviceInterface();

    // Value lookup. No device of this library has values ready: throws
    // std::out_of_range unless a driver overrides it.
    virtual int Get_Value(unsigned int id, const std::string& key) const;
    // Passes the cached bytes to the driver's loader and returns its result.
    virtual int LoadFromCache(const std::string& text);
    virtual int LoadFromCacheData(const char* data, unsigned int size) = 0;
    virtual unsigned int DataId() const;
    virtual const std::string& DeviceType() const;
    virtual int DeviceIoControl(int code, const void* in, int inLen, void* out, int outLen,
                                int& outRet);
    virtual void RoundDone();
    virtual bool UseControllerDb();

  protected:
    // Not virtual: devices are destroyed through TQRVDevice or their own class,
    // never through this interface.
    ~VDeviceInterface();

    std::uint32_t data_id_;
    std::string device_type_;
    bool use_controller_db_;
};
