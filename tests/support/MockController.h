/*
 * Stands in for the host controller so that device code can run without ports, sockets or a
 * database behind it. A call with no expectation or default action set does nothing and returns 0
 * or false, and a test scripts the results it needs with ON_CALL or EXPECT_CALL. The override on
 * each method makes the build fail when a signature here drifts from the base class.
 */
#pragma once

#include <gmock/gmock.h>

#include <TQRController.h>

// Mock of every virtual operation of the host controller.
class MockController : public TQRController {
  public:
    MOCK_METHOD(int, DoCheckThreshold, (unsigned, const std::string&, float, int), (override));
    MOCK_METHOD(bool, DoBatchCheckThreshold, (unsigned, const std::vector<rule_value>&),
                (override));
    MOCK_METHOD(int, SaveDeviceHistory,
                (unsigned, const std::string&, const unsigned char*, unsigned), (override));
    MOCK_METHOD(int, SetDeviceThreshold,
                (unsigned, const std::string&, const std::string&, int, const std::string&,
                 const std::string&, float),
                (override));
    MOCK_METHOD(int, SetAlarmBDelay, (unsigned, const std::string&, float), (override));
    MOCK_METHOD(int, SetAlarmEDelay, (unsigned, const std::string&, float), (override));
    MOCK_METHOD(int, OpenPort, (unsigned, int, int, int), (override));
    MOCK_METHOD(int, ClosePort, (unsigned), (override));
    MOCK_METHOD(int, SendDelayData, (unsigned, int), (override));
    // Only the pointer is passed on, so a test that checks the bytes must read or copy them inside
    // the action, while the caller's buffer is still alive.
    MOCK_METHOD(int, SendData, (unsigned, const unsigned char*, unsigned, int), (override));
    MOCK_METHOD(int, SendDoData, (int, char), (override));
    MOCK_METHOD(int, ReadDi, (int), (override));
    MOCK_METHOD(int, ReadAi, (int), (override));
    MOCK_METHOD(int, Get_SP_Value, (unsigned, const std::string&), (override));
    MOCK_METHOD(int, SendSP, (unsigned, int, const unsigned char*, unsigned, bool), (override));
    // The two SaveCache overloads differ in argument count, so an expectation picks one by giving
    // four matchers or three.
    MOCK_METHOD(int, SaveCache, (const std::string&, const char*, unsigned, unsigned), (override));
    MOCK_METHOD(int, SaveCache, (const std::string&, const std::string&, unsigned), (override));
    // By default this returns 0 and leaves the output string as the caller had it; a test supplies
    // a cached value with an action such as SetArgReferee<1>.
    MOCK_METHOD(int, GetCacheValue, (const std::string&, std::string&), (override));
    MOCK_METHOD(int, GetCacheInt, (const std::string&, int&), (override));
    // The work passed in is not run by default; a test that needs its effects must invoke argument
    // 0 from an action.
    MOCK_METHOD(int, CheckThresholdWork, (std::function<void()>), (override));
    MOCK_METHOD(int, StartSocket, (unsigned, std::string, unsigned short), (override));
    MOCK_METHOD(int, CloseSocket, (unsigned, int), (override));
    MOCK_METHOD(int, SendSocketData, (unsigned, int, const unsigned char*, unsigned), (override));
    MOCK_METHOD(int, SendSocketData, (unsigned, int, const std::vector<boost::asio::const_buffer>&),
                (override));
    // Every line logged through InfoLog, already formatted.
    MOCK_METHOD(void, LogLine, (const std::string&), (override));
};
