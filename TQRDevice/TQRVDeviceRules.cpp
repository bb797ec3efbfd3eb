// Threshold-rule queue and round end (placeholder until implemented).
#include <TQRDevice/TQRVDevice.h>

void TQRVDevice::CheckThreshold(const std::string&, const std::string&, const float&, int) {}
void TQRVDevice::CheckThresholdBool(int, const std::string&, const std::string&, const std::string&,
                                    const std::string&, bool, unsigned short) {}
void TQRVDevice::CheckThresholdBoolRule(int, const std::string&, unsigned char,
                                        std::tuple<unsigned char, std::string, std::string>, int) {}
void TQRVDevice::CheckAlertMap(unsigned char, int, const std::string&, const std::string&,
                               const std::string&, const std::string&,
                               const std::map<unsigned char, std::string>&, unsigned short) {}
int TQRVDevice::DoCheckThreshold(const std::string&, const float&, int) {
    return 0;
}
bool TQRVDevice::DoBatchCheckThreshold(const std::vector<rule_value>&) {
    return false;
}
int TQRVDevice::Reset() {
    return 1;
}
