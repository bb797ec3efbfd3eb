/*
 * Runs the polling rounds of serial devices and answers the calls those devices make back to it.
 * RunRound starts a device, feeds it what its port receives and resets it; along the way the
 * device's calls to OpenPort, SendData and ClosePort find it by data id and leave counters and
 * port errors in round_. That record is shared by all devices, so rounds have to run one after
 * another. Limits are stored per data id and compared with incoming rules, and active_ remembers
 * which alarms are on, so that changes alone are printed and counted.
 */
#include "ExampleController.h"

#include <algorithm>
#include <cstdio>
#include <locale>
#include <sstream>

namespace example {

namespace {

// How long the round loop waits for bytes before it checks the round again.
constexpr std::chrono::milliseconds kReadSlice(20);

}  // namespace

std::string FormatNumber(float value) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << value;
    return out.str();
}

std::string DescribeLine(const LineSettings& line, int parity) {
    // Indexed by the parity number, so 2 with 9600 baud, 8 data bits and 1 stop bit gives "9600
    // 8E1"; numbers outside 0 to 4 show as a question mark.
    static const char kParity[] = "NOEMS";
    const char p = parity >= 0 && parity <= 4 ? kParity[parity] : '?';
    return std::to_string(line.baud) + " " + std::to_string(line.data_bits) + p +
           std::to_string(line.stop_bits);
}

ExampleController::ExampleController(Console& console, bool trace)
    : console_(console), trace_(trace) {}

// Each entry is allocated on its own, so the returned reference stays valid when devices_ grows.
// Data ids have to be distinct because Find stops at the first match.
ExampleController::Device& ExampleController::Add(std::string name, std::string driver,
                                                  unsigned data_id,
                                                  std::shared_ptr<TQRSPDevice> device,
                                                  std::unique_ptr<Port> port) {
    auto d = std::make_unique<Device>();
    d->name = std::move(name);
    d->driver = std::move(driver);
    d->data_id = data_id;
    d->device = std::move(device);
    d->port = std::move(port);
    devices_.push_back(std::move(d));
    return *devices_.back();
}

ExampleController::Device* ExampleController::Find(unsigned data_id) {
    for (auto& d : devices_) {
        if (d->data_id == data_id) return d.get();
    }
    return nullptr;
}

void ExampleController::PrintSettings(const Device& d) {
    for (const auto& entry : limits_[d.data_id]) {
        const Limit& l = entry.second;
        console_.Print("  limit " + l.signal_id + " " + l.kind + " " + FormatNumber(l.limit) +
                       " level " + std::to_string(l.level) + " alarm " + l.code);
    }
    for (const auto& entry : begin_delays_[d.data_id]) {
        const float end = end_delays_[d.data_id][entry.first];
        console_.Print("  delay " + entry.first + " begin " + FormatNumber(entry.second) + " end " +
                       FormatNumber(end));
    }
    console_.Print("  (" + std::to_string(settings_calls_[d.data_id]) +
                   " limit and delay calls during Init)");
}

bool ExampleController::RunRound(Device& d, std::chrono::milliseconds timeout) {
    console_.Print("  " + d.name + " (data_id " + std::to_string(d.data_id) + ")");
    // Cleared before RefreshStatus, because OpenPort and SendData write to it during that call.
    round_ = Round();
    const auto deadline = std::chrono::steady_clock::now() + timeout;

    // Opens the port; the example drivers send their first request here.
    d.device->RefreshStatus();
    std::string failure = PumpPort(d, deadline, timeout);
    // A device that is not processing after RefreshStatus leaves the pump loop at once without a
    // failure; the request count tells this from a completed round.
    if (failure.empty() && round_.requests == 0) failure = "the driver sent no request";
    // Closes the port and hands the rules of the round over.
    d.device->Reset();

    return Report(d, failure);
}

// Returns an empty string when the device ended its round without trouble. A reason to stop
// replaces an earlier rejected reply, and of several rejections one message is kept.
std::string ExampleController::PumpPort(Device& d, std::chrono::steady_clock::time_point deadline,
                                        std::chrono::milliseconds timeout) {
    // A rejected reply does not end the wait: the driver decides whether its
    // round goes on.
    std::string failure;
    while (d.device->IsProcessing()) {
        const auto now = std::chrono::steady_clock::now();
        // Checked before each read, so a write that failed while the last chunk was processed ends
        // the round without another wait.
        const std::string stop = WhyStop(d, now < deadline, timeout);
        if (!stop.empty()) return stop;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        std::vector<unsigned char> chunk = d.port->Read(std::min(left, kReadSlice));
        if (chunk.empty()) continue;
        if (!Deliver(d, chunk) && failure.empty()) failure = "the driver rejected a reply";
    }
    return failure;
}

std::string ExampleController::WhyStop(Device& d, bool time_left,
                                       std::chrono::milliseconds timeout) const {
    if (!round_.port_error.empty()) return round_.port_error;
    if (d.device->IsStalled()) return "the device stalled";
    if (!time_left) {
        return "no complete reply within " + std::to_string(timeout.count()) + " ms";
    }
    return std::string();
}

// Counts and traces the chunk before the device sees it: if process sends the next request, its
// trace line then follows the reply that led to it.
bool ExampleController::Deliver(Device& d, std::vector<unsigned char>& chunk) {
    round_.rx_bytes += chunk.size();
    ++round_.rx_chunks;
    Trace("rx", chunk.data(), chunk.size());
    return d.device->process(chunk.data(), static_cast<unsigned>(chunk.size()));
}

bool ExampleController::Report(const Device& d, const std::string& failure) {
    ++totals_.device_rounds;
    const std::string counts =
        std::to_string(round_.requests) + (round_.requests == 1 ? " request, " : " requests, ") +
        std::to_string(round_.rx_bytes) + " bytes in " + std::to_string(round_.rx_chunks) +
        (round_.rx_chunks == 1 ? " chunk" : " chunks") + " (" + d.port->Describe() + ", " +
        DescribeLine(d.line, d.parity) + ")";
    if (!failure.empty()) {
        ++totals_.failed_rounds;
        console_.Detail("    FAILED: " + failure + "; " + counts);
        return false;
    }
    console_.Detail("    ok: " + counts);
    return true;
}

// One byte outside printable ASCII and carriage return turns the whole chunk to hex: 41 0D prints
// as text, 01 0D as two hex pairs.
void ExampleController::Trace(const char* direction, const unsigned char* data,
                              std::size_t length) {
    if (!trace_) return;
    // Text frames (the power-supply protocol) read better as text.
    const bool text = std::all_of(
        data, data + length, [](unsigned char c) { return (c >= 0x20 && c < 0x7F) || c == '\r'; });
    std::string line = std::string("    ") + direction;
    if (text) line += ' ';
    char hex[4];
    for (std::size_t i = 0; i < length; ++i) {
        if (text) {
            line += data[i] == '\r' ? std::string("<CR>") : std::string(1, char(data[i]));
        } else {
            std::snprintf(hex, sizeof hex, " %02X", data[i]);
            line += hex;
        }
    }
    console_.Detail(line);
}

int ExampleController::OpenPort(unsigned dataId, int baud, int dataBits, int stopBits) {
    Device* d = Find(dataId);
    if (d == nullptr) return 0;
    // Stored before the attempt, so the report shows the requested settings even when the port
    // does not open.
    d->line = LineSettings{baud, dataBits, stopBits};
    std::string error;
    if (!d->port->Open(d->line, error)) {
        round_.port_error = "cannot open " + d->port->Describe() + ": " + error;
        return 0;
    }
    return 1;
}

int ExampleController::ClosePort(unsigned dataId) {
    Device* d = Find(dataId);
    if (d == nullptr) return 0;
    d->port->Close();
    return 1;
}

// Returns the length, or 0 on failure. The request is counted before the write, so a failed write
// still shows up in the report's request count.
int ExampleController::SendData(unsigned dataId, const unsigned char* data, unsigned length,
                                int parity) {
    Device* d = Find(dataId);
    if (d == nullptr) return 0;
    ++round_.requests;
    round_.tx_bytes += length;
    d->parity = parity;
    Trace("tx", data, length);
    std::string error;
    if (!d->port->Write(data, length, parity, error)) {
        // Keeps the first error: when opening failed, the write that fails after it must not hide
        // the cause.
        if (round_.port_error.empty()) round_.port_error = "cannot write: " + error;
        return 0;
    }
    return static_cast<int>(length);
}

// Limits are keyed by alarm code: one signal may have several limits under different codes, and a
// repeated code replaces the earlier limit while still adding to the call count.
int ExampleController::SetDeviceThreshold(unsigned dataId, const std::string& key,
                                          const std::string& kind, int level,
                                          const std::string& code, const std::string&,
                                          float limit) {
    ++settings_calls_[dataId];
    limits_[dataId][code] = Limit{key, kind, level, code, limit};
    return 1;
}

// The emplace adds a zero end delay only if the key has none yet, so the two delay setters may
// come in either order: end 5 followed by begin 2 leaves 2 and 5.
int ExampleController::SetAlarmBDelay(unsigned dataId, const std::string& key, float delay) {
    ++settings_calls_[dataId];
    begin_delays_[dataId][key] = delay;
    end_delays_[dataId].emplace(key, 0.0f);
    return 1;
}

int ExampleController::SetAlarmEDelay(unsigned dataId, const std::string& key, float delay) {
    ++settings_calls_[dataId];
    end_delays_[dataId][key] = delay;
    begin_delays_[dataId].emplace(key, 0.0f);
    return 1;
}

int ExampleController::DoCheckThreshold(unsigned dataId, const std::string& key, float value,
                                        int index) {
    rule_value rule;
    rule.type = 0;
    rule.signal_id = key;
    rule.desc = key;
    rule.value = value;
    rule.index = index;
    EvaluateAnalog(dataId, rule);
    return 1;
}

bool ExampleController::DoBatchCheckThreshold(unsigned dataId,
                                              const std::vector<rule_value>& rules) {
    totals_.rules += rules.size();
    console_.Detail("    batch: " + std::to_string(rules.size()) +
                    (rules.size() == 1 ? " rule" : " rules"));
    for (const rule_value& r : rules) {
        if (r.type == 0) {
            console_.Detail("      analog " + r.signal_id + " = " + FormatNumber(r.value) + " (" +
                            r.desc + ")");
        } else {
            console_.Detail("      bool   " + r.signal_id + " level " + std::to_string(r.level) +
                            (r.value != 0.0f ? " on  (" : " off (") + r.desc + ")");
        }
    }
    // Evaluated after the listing, so that the alarm lines follow it.
    for (const rule_value& r : rules) {
        if (r.type == 0) {
            EvaluateAnalog(dataId, r);
        } else {
            EvaluateBoolean(dataId, r);
        }
    }
    return true;
}

// Tests the value against each limit of its signal, so one rule can raise one alarm and clear
// another. The comparison is strict: with an upper limit of 30, 30.5 raises and exactly 30 clears.
// Kinds other than "upper" count as lower limits.
void ExampleController::EvaluateAnalog(unsigned data_id, const rule_value& rule) {
    for (const auto& entry : limits_[data_id]) {
        const Limit& l = entry.second;
        if (l.signal_id != rule.signal_id) continue;
        const bool upper = l.kind == "upper";
        const bool beyond = upper ? rule.value > l.limit : rule.value < l.limit;
        const std::string what = rule.desc + " " + FormatNumber(rule.value);
        if (beyond) {
            Raise(data_id, l.code,
                  what + (upper ? " above " : " below ") + FormatNumber(l.limit) + " (level " +
                      std::to_string(l.level) + ")");
        } else {
            Clear(data_id, l.code, what);
        }
    }
}

// No stored limit is involved: the value itself is the on/off state, and the signal id serves as
// the code when the rule has no alarm id.
void ExampleController::EvaluateBoolean(unsigned data_id, const rule_value& rule) {
    const std::string code = rule.alarm_id.empty() ? rule.signal_id : rule.alarm_id;
    if (rule.value != 0.0f) {
        Raise(data_id, code, rule.desc + " (level " + std::to_string(rule.level) + ")");
    } else {
        Clear(data_id, code, rule.desc);
    }
}

// An alarm already in active_ is left alone, so a value that stays beyond its limit is reported
// once. The data id in the key keeps equal codes of different devices apart.
void ExampleController::Raise(unsigned data_id, const std::string& code, const std::string& text) {
    if (!active_.insert({data_id, code}).second) return;
    ++totals_.alarms_raised;
    console_.Detail("    alarm raised " + code + ": " + text);
}

// Values within their limits arrive here too; erase returns 0 when the alarm is not on, which
// keeps them silent.
void ExampleController::Clear(unsigned data_id, const std::string& code, const std::string& text) {
    if (active_.erase({data_id, code}) == 0) return;
    ++totals_.alarms_cleared;
    console_.Detail("    alarm cleared " + code + ": " + text);
}

// Runs the job on the calling thread, so it is finished on return. An empty function is skipped,
// since calling it would throw.
int ExampleController::CheckThresholdWork(std::function<void()> job) {
    if (job) job();
    return 1;
}

void ExampleController::LogLine(const std::string& line) {
    console_.Detail("    " + line);
}

}  // namespace example
