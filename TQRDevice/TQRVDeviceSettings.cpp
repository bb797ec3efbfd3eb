// Threshold, alarm and report settings (placeholder until implemented).
#include <TQRDevice/TQRVDevice.h>

int TQRVDevice::InitSetting(const Json::Value&) {
    return 1;
}
void TQRVDevice::UpdateThresholdSetting(const Json::Value&) {}
void TQRVDevice::SetAOAlarmRule(const std::string&, const Json::Value&) {}
void TQRVDevice::SetDeviceThreshold(const std::string&, const std::string&, int, const std::string&,
                                    const std::string&, float) {}
void TQRVDevice::SetAOReportSetting(const std::string&, const Json::Value&) {}
void TQRVDevice::SetAlarmDelaySetting(const std::string&, const Json::Value&) {}
bool TQRVDevice::IsAOSignal(const std::string&) const {
    return false;
}
int TQRVDevice::DeviceIoControl(int, const void*, int, void*, int, int&) {
    return 0;
}
