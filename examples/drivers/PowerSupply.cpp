/*
 * Polls a rectifier with one request per round and turns the reply into rules, reports and a log
 * line. RefreshStatus clears round_complete_ and sends the request; received bytes then enter
 * through process, which leaves the framing to the base class. process_data checks the sender and
 * the length, decodes the values by table and closes the round. The pair processing_ and
 * round_complete_ tells a finished round from one that ended without usable data.
 */
#include "PowerSupply.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <string>

namespace {

struct AnalogSignal {
    const char* id;
    const char* name;
    int offset;  // in INFO
    float scale;
    bool is_signed;
};

const char kAnalogPrefix[] = "190100100";
const AnalogSignal kAnalog[] = {
    {"190100100001", "voltage", 1, 0.01f, false},
    {"190100100002", "current", 3, 0.1f, false},
    {"190100100003", "temperature", 5, 0.1f, true},
};

const char kStateSignal[] = "190100200001";
const std::map<unsigned char, std::string> kStateTexts = {
    {0, "normal"}, {1, "over-voltage"}, {2, "under-voltage"}, {3, "fault"}};

// Joins two big-endian bytes and scales them: 0x15 0x18 is 5400, at 0.01 gives 54.0 V. The int16_t
// cast keeps negative values: 0xFF 0xCE becomes -50, so -5.0 C, not 6548.6.
float Decode(const std::uint8_t* info, const AnalogSignal& s) {
    const std::uint16_t raw = static_cast<std::uint16_t>(info[s.offset] << 8 | info[s.offset + 1]);
    return s.is_signed ? static_cast<std::int16_t>(raw) * s.scale : raw * s.scale;
}

}  // namespace

// The nine characters shared by the ids in kAnalog; registered in the constructor so that they are
// in place before Init.
PowerSupply::PowerSupply() {
    ao_signal_ids_.push_back(kAnalogPrefix);
}

int PowerSupply::RefreshStatus() {
    const int result = PMBusProtocol::RefreshStatus();
    round_complete_ = false;
    const unsigned char info[] = {kModule};
    write_pmbus_cmd(kCid1Rectifier, kCid2AnalogFixed, info, sizeof info);
    return result;
}

bool PowerSupply::process(unsigned char* data, unsigned int length) {
    const bool result = PMBusProtocol::process(data, length);
    // No longer processing without round_complete_ means the round ended before process_data
    // accepted a reply, so the base's result is overridden. While a frame is still incomplete,
    // that result passes through.
    if (!IsProcessing() && !round_complete_) return false;
    return result;
}

bool PowerSupply::process_data() {
    // The protocol class checks the frame, not whose reply it is.
    std::uint16_t lenid = 0;
    std::memcpy(&lenid, data_ + 4, sizeof lenid);
    // LENID counts hex characters, two to an INFO byte: 16 gives the 8 bytes needed, 14 only 7 and
    // is refused. This check keeps the fixed offsets below, up to info[7], inside the received
    // INFO.
    if (data_[1] != dev_addr_ || data_[2] != kCid1Rectifier || lenid / 2 < kInfoLength) {
        InfoLog("psu data_id:{} unexpected reply adr {} cid1 {} length {}", data_id_, data_[1],
                data_[2], lenid);
        // round_complete_ stays false, which makes process return false for this reply.
        processing_ = 0;
        return false;
    }

    const std::uint8_t* info = data_ + 6;
    float values[sizeof kAnalog / sizeof kAnalog[0]];
    for (std::size_t i = 0; i < sizeof kAnalog / sizeof kAnalog[0]; ++i) {
        values[i] = Decode(info, kAnalog[i]);
        CheckThreshold(kAnalog[i].id, kAnalog[i].name, values[i], 0);
        CheckAOReport(kAnalog[i].id, values[i]);
    }

    const unsigned char state = info[7];
    // find rather than at, which would throw for a state outside the table; "unknown" serves only
    // the log line.
    const auto text = kStateTexts.find(state);
    const std::string state_text = text != kStateTexts.end() ? text->second : "unknown";
    const auto level = alarm_levels_.find(kStateSignal);
    if (level != alarm_levels_.end() && level->second != 0) {
        // A state outside the table queues nothing.
        CheckAlertMap(state, level->second, kStateSignal, kStateSignal, "rectifier", "rectifier ",
                      kStateTexts, 1);
    }

    InfoLog("values voltage={} V current={} A temperature={} C state={}", values[0], values[1],
            values[2], state_text);

    // The reply also counts as line activity (PMBusProtocol stamps every
    // chunk); the round is over.
    round_complete_ = true;
    processing_ = 0;
    return true;
}

bool PowerSupply::process_error() {
    InfoLog("psu data_id:{} error return code {}", data_id_, data_[3]);
    return false;
}

int PowerSupply::LoadFromCacheData(const char*, unsigned int) {
    return 0;
}
