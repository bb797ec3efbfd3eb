#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <json/json.h>

#include <TQRDevice/TQRDevice.h>

#include "support/MockController.h"
#include "support/ParseJson.h"
#include "support/TestDevices.h"

// Concrete drivers over the channel classes with every member the tests look
// at made reachable.

using SerialDriver = TestSPDevice;

// Applies its own settings without the base ones, as a protocol class may.
class SerialOwnSettings : public SerialDriver {
  public:
    int InitSetting(const Json::Value&) override {
        ++own_setting_calls;
        return 5;
    }
    int own_setting_calls = 0;
};

// Replaces the port calls; the round operations must not pick these up.
class SerialPortOverride : public SerialDriver {
  public:
    int OpenPort() override {
        ++open_calls;
        return 70;
    }
    int ClosePort() override {
        ++close_calls;
        return 71;
    }
    int open_calls = 0;
    int close_calls = 0;
};

class SocketDriver : public TQRSocketDevice {
  public:
    int LoadFromCacheData(const char*, unsigned int) override { return 0; }
    MOCK_METHOD(int, OnSocketData, (int, unsigned char*, int), (override));

    using TQRSocketDevice::connected_;
    using TQRSocketDevice::dev_addr_;
    using TQRSocketDevice::ip_;
    using TQRSocketDevice::port_;
    using TQRSocketDevice::rx_len_;
    using TQRSocketDevice::socket_;
    using TQRVDevice::alarm_levels_;
    using TQRVDevice::ao_report_settings_;
    using TQRVDevice::ao_signal_ids_;
    using TQRVDevice::controller_;
    using TQRVDevice::data_id_;
    using TQRVDevice::last_send_time_;
    using TQRVDevice::save_interval_;
};

// Replaces the connection calls; the class's own paths must not pick these up.
class SocketOverride : public SocketDriver {
  public:
    int StartSocket(const std::string&, unsigned short) override {
        ++start_calls;
        return 900;
    }
    int CloseSocket(int) override {
        ++close_calls;
        return 901;
    }
    int SendSocketData(int, const unsigned char*, unsigned int) override {
        ++send_calls;
        return 902;
    }
    using SocketDriver::SendSocketData;
    int start_calls = 0;
    int close_calls = 0;
    int send_calls = 0;
};

class DIDriver : public TQRDIDevice {
  public:
    int LoadFromCacheData(const char*, unsigned int) override { return 0; }
    int ProcessInput() override { return 0; }

    using TQRDIDevice::count_;
    using TQRDIDevice::value_;
    using TQRVDevice::controller_;
    using TQRVDevice::data_id_;
    using TQRVDevice::save_interval_;
};

class AIDriver : public TQRAIDevice {
  public:
    int LoadFromCacheData(const char*, unsigned int) override { return 0; }
    int ProcessInput() override { return 0; }

    using TQRAIDevice::a_;
    using TQRAIDevice::aux_word_;
    using TQRAIDevice::b_;
    using TQRVDevice::controller_;
    using TQRVDevice::data_id_;
    using TQRVDevice::save_interval_;
};

// A configuration whose "appSetting" is the given JSON text.
inline Json::Value WithAppSetting(const std::string& app) {
    return ParseJson("{\"appSetting\": " + app + "}");
}
