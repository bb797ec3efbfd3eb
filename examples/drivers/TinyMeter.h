#pragma once

// README.md quotes this driver, from the line after "quoted from here" to the
// line before "quoted to here"; a test keeps the two the same.
// quoted from here
#include <cstdint>

#include <TQRDevice/DeviceClock.h>
#include <TQRDevice/SPModbus.h>

// Reads two holding registers per round: a temperature and a humidity.
class TinyMeter : public SPModbus {
  public:
    TinyMeter() { ao_signal_ids_.push_back("180100100"); }  // before Init: limits apply

    int RefreshStatus() override {
        const int result = SPModbus::RefreshStatus();  // opens the port, starts the round
        modbus_read_registers(0, 2);                   // slave address from appSetting "addr"
        return result;
    }

    bool on_data(int kind, int count) override {
        // SPModbus does not count replies as line activity: without this stamp
        // the communication-status rule of Reset raises its alarm.
        last_send_time_ = tqr::clock::MicrosecLocal();
        if (kind != kKindRegisters || count < 2) return false;
        const float temperature = static_cast<std::int16_t>(tab_registers_[0]) * 0.1f;
        const float humidity = tab_registers_[1] * 0.1f;
        CheckThreshold("180100100001", "temperature", temperature, 0);  // into the batch
        CheckThreshold("180100100002", "humidity", humidity, 0);
        CheckAOReport("180100100001", temperature);  // HTTP report if its criteria are met
        processing_ = 0;                             // round complete: tell the host
        return true;
    }

    bool on_error() override {  // CRC, slave, exception or length failure
        processing_ = 0;
        return false;
    }

    int LoadFromCacheData(const char*, unsigned int) override { return 0; }
};
// quoted to here
