#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <TQRController.h>
#include <TQRDevice/TQRSPDevice.h>

#include "Console.h"
#include "Port.h"

namespace example {

// The example's controller. It owns the devices and their serial ports, runs
// the polling rounds, keeps the alarm limits the devices hand it, evaluates
// the rules of each batch against them and prints what happens.
class ExampleController : public TQRController {
  public:
    struct Device {
        std::string name;
        std::string driver;
        unsigned data_id = 0;
        std::shared_ptr<TQRSPDevice> device;
        std::unique_ptr<Port> port;
        LineSettings line;
        int parity = 0;
    };

    struct Totals {
        int device_rounds = 0;
        int failed_rounds = 0;
        std::size_t rules = 0;
        int alarms_raised = 0;
        int alarms_cleared = 0;
    };

    ExampleController(Console& console, bool trace);

    Device& Add(std::string name, std::string driver, unsigned data_id,
                std::shared_ptr<TQRSPDevice> device, std::unique_ptr<Port> port);
    std::vector<std::unique_ptr<Device>>& devices() { return devices_; }

    // Prints the limits and delays the device handed over during Init.
    void PrintSettings(const Device& d);

    // One polling round of one device: RefreshStatus (which opens the port
    // and, in the example drivers, sends the first request), received bytes
    // to process until the device ends its round, stalls or `timeout`
    // passes, then Reset (which closes the port and hands over the batch).
    // True when the round completed.
    bool RunRound(Device& d, std::chrono::milliseconds timeout);

    const Totals& totals() const { return totals_; }

    // TQRController
    int DoCheckThreshold(unsigned dataId, const std::string& key, float value, int index) override;
    bool DoBatchCheckThreshold(unsigned dataId, const std::vector<rule_value>& rules) override;
    int SetDeviceThreshold(unsigned dataId, const std::string& key, const std::string& kind,
                           int level, const std::string& code, const std::string& text,
                           float limit) override;
    int SetAlarmBDelay(unsigned dataId, const std::string& key, float delay) override;
    int SetAlarmEDelay(unsigned dataId, const std::string& key, float delay) override;
    int OpenPort(unsigned dataId, int baud, int dataBits, int stopBits) override;
    int ClosePort(unsigned dataId) override;
    int SendData(unsigned dataId, const unsigned char* data, unsigned length, int parity) override;
    int CheckThresholdWork(std::function<void()> job) override;

  protected:
    void LogLine(const std::string& line) override;

  private:
    struct Limit {
        std::string signal_id;
        std::string kind;
        int level = 0;
        std::string code;
        float limit = 0.0f;
    };
    struct Round {
        int requests = 0;
        std::size_t tx_bytes = 0;
        std::size_t rx_bytes = 0;
        int rx_chunks = 0;
        std::string port_error;
    };

    Device* Find(unsigned data_id);
    // The steps of RunRound: received bytes to process until the device ends
    // its round (or why the wait stopped), one chunk handed over, the line
    // of the round.
    std::string PumpPort(Device& d, std::chrono::steady_clock::time_point deadline,
                         std::chrono::milliseconds timeout);
    std::string WhyStop(Device& d, bool time_left, std::chrono::milliseconds timeout) const;
    bool Deliver(Device& d, std::vector<unsigned char>& chunk);
    bool Report(const Device& d, const std::string& failure);
    void EvaluateAnalog(unsigned data_id, const rule_value& rule);
    void EvaluateBoolean(unsigned data_id, const rule_value& rule);
    void Raise(unsigned data_id, const std::string& code, const std::string& text);
    void Clear(unsigned data_id, const std::string& code, const std::string& text);
    void Trace(const char* direction, const unsigned char* data, std::size_t length);

    Console& console_;
    bool trace_;
    std::vector<std::unique_ptr<Device>> devices_;
    // Per device: alarm code to limit.
    std::map<unsigned, std::map<std::string, Limit>> limits_;
    std::map<unsigned, std::map<std::string, float>> begin_delays_;
    std::map<unsigned, std::map<std::string, float>> end_delays_;
    std::map<unsigned, int> settings_calls_;
    std::set<std::pair<unsigned, std::string>> active_;
    Round round_;
    Totals totals_;
};

// Number as the device layer writes it (six significant digits).
std::string FormatNumber(float value);
// "9600 8N1"
std::string DescribeLine(const LineSettings& line, int parity);

}  // namespace example
