// History saving and controller jobs (placeholder until implemented).
#include <TQRDevice/TQRVDevice.h>

int TQRVDevice::SaveDeviceHistory(const unsigned char*, unsigned int) {
    return 0;
}
void TQRVDevice::CheckThresholdWork(std::function<void()>) {}
