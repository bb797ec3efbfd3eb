/*
 * Default device behaviour: cached text goes to the driver's own loader, while the other calls
 * return stored fields, do nothing or refuse.
 */
#include <TQRDevice/VDeviceInterface.h>

#include <stdexcept>

VDeviceInterface::VDeviceInterface() : data_id_(0), use_controller_db_(false) {}

VDeviceInterface::~VDeviceInterface() = default;

int VDeviceInterface::Get_Value(unsigned int, const std::string&) const {
    throw std::out_of_range("数据未就绪");
}

int VDeviceInterface::LoadFromCache(const std::string& text) {
    // The length travels with the pointer, so NUL bytes inside the text don't end it.
    return LoadFromCacheData(text.data(), static_cast<unsigned int>(text.size()));
}

unsigned int VDeviceInterface::DataId() const {
    return data_id_;
}

const std::string& VDeviceInterface::DeviceType() const {
    return device_type_;
}

int VDeviceInterface::DeviceIoControl(int, const void*, int, void*, int, int&) {
    // Differs from TQRVDevice's override, which returns 0 for codes it ignores and -1 for bad
    // input.
    return -2;
}

void VDeviceInterface::RoundDone() {}

bool VDeviceInterface::UseControllerDb() {
    return use_controller_db_;
}
