/*
 * Supplies the base behaviour of the controller that devices call through its virtual operations.
 * Each operation body ignores its arguments, keeps no state and returns a constant, so a host
 * overrides just those it supports. LogLine alone has an effect: text formatted by InfoLog ends up
 * there.
 */
#include "TQRController.h"

#include <iostream>

// Default bodies: a host that does not provide an operation refuses it.
TQRController::TQRController() = default;
TQRController::~TQRController() = default;

int TQRController::DoCheckThreshold(unsigned, const std::string&, float, int) {
    return 0;
}
bool TQRController::DoBatchCheckThreshold(unsigned, const std::vector<rule_value>&) {
    return false;
}
// The reserved operations hold places in the virtual table; dropping one from the class would
// shift every later slot for a device layer already built.
int TQRController::ReservedSlot1() {
    return 0;
}
int TQRController::ReservedSlot2() {
    return 0;
}
int TQRController::ReservedSlot3() {
    return 0;
}
int TQRController::SaveDeviceHistory(unsigned, const std::string&, const unsigned char*, unsigned) {
    return 0;
}
int TQRController::SetDeviceThreshold(unsigned, const std::string&, const std::string&, int,
                                      const std::string&, const std::string&, float) {
    return 0;
}
int TQRController::SetAlarmBDelay(unsigned, const std::string&, float) {
    return 0;
}
int TQRController::SetAlarmEDelay(unsigned, const std::string&, float) {
    return 0;
}
int TQRController::OpenPort(unsigned, int, int, int) {
    return 0;
}
int TQRController::ClosePort(unsigned) {
    return 0;
}
int TQRController::ReservedSlot4() {
    return 0;
}
int TQRController::SendDelayData(unsigned, int) {
    return 0;
}
int TQRController::SendData(unsigned, const unsigned char*, unsigned, int) {
    return 0;
}
int TQRController::ReservedSlot5() {
    return 0;
}
int TQRController::SendDoData(int, char) {
    return 0;
}
int TQRController::ReadDi(int) {
    return -1;
}
int TQRController::ReadAi(int) {
    return 0;
}
int TQRController::Get_SP_Value(unsigned, const std::string&) {
    return 0;
}
int TQRController::SendSP(unsigned, int, const unsigned char*, unsigned, bool) {
    return 0;
}
int TQRController::SaveCache(const std::string&, const char*, unsigned, unsigned) {
    return 0;
}
// Overriding just one SaveCache overload in a derived class hides the other for calls made through
// that derived type.
int TQRController::SaveCache(const std::string&, const std::string&, unsigned) {
    return 0;
}
// The output argument is left untouched, here and in GetCacheInt, so a caller must initialise it
// beforehand.
int TQRController::GetCacheValue(const std::string&, std::string&) {
    return 0;
}
int TQRController::GetCacheInt(const std::string&, int&) {
    return 0;
}
int TQRController::ReservedSlot6() {
    return 0;
}
// The job is dropped without being run, so nothing may depend on its effects.
int TQRController::CheckThresholdWork(std::function<void()>) {
    return 0;
}
int TQRController::StartSocket(unsigned, std::string, unsigned short) {
    return -1;
}
int TQRController::CloseSocket(unsigned, int) {
    return -1;
}
int TQRController::SendSocketData(unsigned, int, const unsigned char*, unsigned) {
    return -1;
}
int TQRController::SendSocketData(unsigned, int, const std::vector<boost::asio::const_buffer>&) {
    return -1;
}

// InfoLog("a {} b", 5) arrives as "a 5 b", without a line end; std::endl adds it and flushes.
void TQRController::LogLine(const std::string& line) {
    std::cout << line << std::endl;
}
