#include "ModbusMeter.h"

#include <cerrno>
#include <cstdint>
#include <map>
#include <string>

#include <TQRDevice/DeviceClock.h>

namespace {

struct AnalogSignal {
    const char* id;  // 12 characters: limits and report criteria apply
    const char* name;
    float scale;
    bool is_signed;
};

// Register i holds signal i. The ids share the 9-character prefix below,
// which is how the device learns that they are analog signals.
const char kAnalogPrefix[] = "180100100";
const AnalogSignal kAnalog[ModbusMeter::kRegisterCount] = {
    {"180100100001", "temperature", 0.1f, true},
    {"180100100002", "humidity", 0.1f, false},
    {"180100100003", "voltage", 0.1f, false},
    {"180100100004", "current", 0.01f, false},
};

struct InputSignal {
    const char* id;
    const char* name;
    // State texts; the smallest state is the normal one (no alarm).
    std::map<unsigned char, std::string> texts;
};

const InputSignal kInputs[ModbusMeter::kCoilCount] = {
    {"180100200001", "door", {{0, "closed"}, {1, "open"}}},
    {"180100200002", "smoke", {{0, "clear"}, {1, "detected"}}},
};

// Why the reply check rejected a reply: exceptions and mismatches leave their
// code in err_, the CRC and slave checks theirs in errno, and a reply for
// another slave leaves neither.
std::string DescribeRejection(int err, int error_number) {
    if (err > MODBUS_ENOBASE && err < MODBUS_ENOBASE + TIVU_MODBUS_EXCEPTION_MAX) {
        return "exception " + std::to_string(err - MODBUS_ENOBASE);
    }
    if (err == EMBBADEXC) return "malformed exception reply";
    if (err == EMBBADDATA) return "length, function or quantity mismatch";
    if (error_number == EMBBADCRC) return "CRC mismatch";
    if (error_number == EMBBADSLAVE) return "not from the slave asked";
    return "reply for another slave";
}

}  // namespace

ModbusMeter::ModbusMeter() {
    // Before Init, so that the settings read there find them.
    ao_signal_ids_.push_back(kAnalogPrefix);
}

int ModbusMeter::RefreshStatus() {
    const int result = SPModbus::RefreshStatus();
    step_ = Step::kRegisters;
    modbus_read_registers(0, kRegisterCount);
    return result;
}

bool ModbusMeter::on_data(int kind, int count) {
    // SPModbus does not count replies as line activity; a validated reply is
    // the best evidence that the meter is alive, so stamp it here. The
    // communication-status alarm of Reset reads this stamp.
    last_send_time_ = tqr::clock::MicrosecLocal();

    if (step_ == Step::kRegisters && kind == kKindRegisters && count >= kRegisterCount) {
        DecodeRegisters();
        step_ = Step::kCoils;
        modbus_read_bits(0, kCoilCount);
        return true;
    }
    if (step_ == Step::kCoils && kind == kKindBits && count == kCoilCount) {
        DecodeCoils();
        InfoLog("values temperature={} C humidity={} % voltage={} V current={} A door={} smoke={}",
                analog_[0], analog_[1], analog_[2], analog_[3], kInputs[0].texts.at(inputs_[0]),
                kInputs[1].texts.at(inputs_[1]));
        EndRound(Step::kDone);
        return true;
    }
    InfoLog("meter data_id:{} unexpected reply kind {} count {}", data_id_, kind, count);
    EndRound(Step::kFailed);
    return false;
}

bool ModbusMeter::process(unsigned char* data, unsigned int length) {
    // Neither is cleared by the reply check; cleared here, on_error sees only
    // what the check of this reply wrote.
    err_ = 0;
    errno = 0;
    return SPModbus::process(data, length);
}

bool ModbusMeter::on_error() {
    const int error_number = errno;
    InfoLog("meter data_id:{} rejected reply to function {}: {} (err_ {}, errno {})", data_id_,
            function_, DescribeRejection(err_, error_number), err_, error_number);
    EndRound(Step::kFailed);
    return false;
}

int ModbusMeter::LoadFromCacheData(const char*, unsigned int) {
    return 0;
}

void ModbusMeter::DecodeRegisters() {
    for (int i = 0; i < kRegisterCount; ++i) {
        const AnalogSignal& s = kAnalog[i];
        const std::uint16_t raw = tab_registers_[i];
        const float value = s.is_signed ? static_cast<std::int16_t>(raw) * s.scale : raw * s.scale;
        analog_[i] = value;
        // Queued for the batch of Reset; unchanged values are dropped there.
        CheckThreshold(s.id, s.name, value, 0);
        // Uploaded at once when the signal's report criteria are met.
        CheckAOReport(s.id, value);
    }
}

void ModbusMeter::DecodeCoils() {
    for (int i = 0; i < kCoilCount; ++i) {
        const InputSignal& s = kInputs[i];
        inputs_[i] = tab_bits_[i] ? 1 : 0;
        // "AlarmLevel" of thresholdSetting; an input without one raises nothing.
        const auto level = alarm_levels_.find(s.id);
        if (level != alarm_levels_.end() && level->second != 0) {
            CheckAlertMap(inputs_[i], level->second, s.id, s.id, s.name, std::string(s.name) + " ",
                          s.texts, 1);
        }
        if (!inputs_reported_ || reported_inputs_[i] != inputs_[i]) {
            CheckDIReport(s.id);
            reported_inputs_[i] = inputs_[i];
        }
    }
    inputs_reported_ = true;
}

void ModbusMeter::EndRound(Step how) {
    step_ = how;
    processing_ = 0;
}
