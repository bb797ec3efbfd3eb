#pragma once

#include <cstdint>

#include <TQRDevice/SPModbus.h>

// Driver for an environment meter on Modbus RTU.
//
// Holding registers 0-3: temperature (0.1 C, signed), humidity (0.1 %),
// mains voltage (0.1 V), load current (0.01 A). Coils 0-1: door contact
// (1 open), smoke detector (1 detected).
//
// A polling round reads the registers, then the coils, and ends itself once
// both replies are decoded, so the host can call Reset without waiting for a
// time-out. Analog values become analog rules and analog reports; the inputs
// become boolean rules, and a digital report whenever they change.
class ModbusMeter : public SPModbus {
  public:
    static constexpr int kRegisterCount = 4;
    static constexpr int kCoilCount = 2;

    ModbusMeter();

    // Opens the port (in the base) and sends the first request of the round.
    int RefreshStatus() override;
    // Clears err_ and errno, so that on_error tells this reply's fault.
    bool process(unsigned char* data, unsigned int length) override;
    bool on_data(int kind, int count) override;
    // Logs why the reply was rejected and fails the round.
    bool on_error() override;
    // The meter keeps nothing in the controller's cache.
    int LoadFromCacheData(const char* data, unsigned int size) override;

  protected:
    enum class Step { kIdle, kRegisters, kCoils, kDone, kFailed };

    void DecodeRegisters();
    void DecodeCoils();
    // Ends the round; the host sees IsProcessing() turn false.
    void EndRound(Step how);

    Step step_ = Step::kIdle;
    float analog_[kRegisterCount] = {};
    std::uint8_t inputs_[kCoilCount] = {};
    std::uint8_t reported_inputs_[kCoilCount] = {};
    bool inputs_reported_ = false;
};
