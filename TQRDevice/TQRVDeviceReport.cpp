// Value reports (placeholder until implemented).
#include <TQRDevice/TQRVDevice.h>

int TQRVDevice::CheckAOReport(const std::string&, float) {
    return 0;
}
int TQRVDevice::CheckDIReport(const std::string&) {
    return 1;
}
