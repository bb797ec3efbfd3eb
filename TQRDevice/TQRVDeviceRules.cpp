// The threshold-rule queue with its de-duplication memory, and the end of a
// polling round that hands the queue to the controller.
#include <TQRDevice/TQRVDevice.h>

#include <charconv>
#include <cstddef>
#include <cstring>
#include <string>
#include <type_traits>

#include <TQRDevice/DeviceClock.h>
#include <TQRDevice/internal/OutputLine.h>

namespace {

// Fixed signals of the built-in communication-status alarm, in queueing order.
const char* const kStatusSignalIds[] = {
    "121230280010", "120200570010", "120800010010", "121100330010", "120910010010",
};
// Texts made once: the detail is too long to be held inline by a string, and
// Reset is not to allocate for it every round.
const std::string& StatusDetail() {
    static const std::string text = "设备智能口通信状态告警";
    return text;
}
const std::string& StatusDesc() {
    static const std::string text = "通信异常";
    return text;
}
constexpr long kStatusAlarmSeconds = 30;

// Records `value` under `key` and says whether the rule must be queued: a new
// key, or a value that differs under IEEE comparison (NaN never equals
// anything, 0.0 equals -0.0). Only a new key is copied into the memory.
bool RememberIfChanged(std::map<std::string, float>& cache, const std::string& key, float value) {
    auto it = cache.lower_bound(key);
    if (it != cache.end() && it->first == key) {
        if (it->second == value) return false;
        it->second = value;
        return true;
    }
    cache.emplace_hint(it, key, value);
    return true;
}

// The de-duplication key is put together on the stack and then copied into
// a buffer that keeps its capacity, so that checking an unchanged rule
// allocates nothing, however long its ids. One buffer per thread: devices on
// different threads check rules at once.
class RuleKey {
  public:
    RuleKey& operator<<(const std::string& text) { return Append(text.data(), text.size()); }
    RuleKey& operator<<(char c) { return Append(&c, 1); }
    // Plain decimal, as std::to_string gives it.
    template <typename T, typename = std::enable_if_t<std::is_integral<T>::value &&
                                                      !std::is_same<T, char>::value>>
    RuleKey& operator<<(T value) {
        char digits[24];
        const std::to_chars_result r = std::to_chars(digits, digits + sizeof digits, value);
        return Append(digits, static_cast<std::size_t>(r.ptr - digits));
    }

    const std::string& str() {
        if (!spilled_) key_.assign(inline_, len_);
        return key_;
    }

  private:
    static std::string& Buffer() {
        thread_local std::string buffer;
        return buffer;
    }

    RuleKey& Append(const char* text, std::size_t n) {
        if (!spilled_ && n <= sizeof inline_ - len_) {
            std::memcpy(inline_ + len_, text, n);
            len_ += n;
            return *this;
        }
        // Ids longer than anything seen in the field: build in the buffer.
        if (!spilled_) {
            key_.assign(inline_, len_);
            spilled_ = true;
        }
        key_.append(text, n);
        return *this;
    }

    std::string& key_ = Buffer();
    char inline_[96];
    std::size_t len_ = 0;
    bool spilled_ = false;
};

// Whole seconds since `stamp`, truncated toward zero; a stamp that was never
// set is older than any limit.
bool OlderThan(const boost::posix_time::ptime& stamp, long limit) {
    return tqr::clock::AgeSeconds(tqr::clock::SecondLocal(), stamp) >= limit;
}

// Writes "data_id:<id><text>" and a line end in one piece, so that lines of
// concurrent report threads cannot land inside it.
void WriteResetLine(unsigned int data_id, const char* text) {
    (tqr::out::Line() << "data_id:" << data_id << text << '\n').Write();
}

void WriteResetLine(unsigned int data_id, const char* text, std::size_t count) {
    (tqr::out::Line() << "data_id:" << data_id << text << count << '\n').Write();
}

}  // namespace

void TQRVDevice::CheckThreshold(const std::string& signal_id, const std::string& desc,
                                const float& value, int index) {
    if (check_cache_enabled_) {
        RuleKey key;
        key << signal_id << '_' << index;
        if (!RememberIfChanged(check_cache_, key.str(), value)) return;
    }
    rule_value rule;
    rule.type = 0;
    rule.signal_id = signal_id;
    rule.desc = desc;
    rule.value = value;
    rule.level = 0;
    rule.index = index;
    ruleValueVec.push_back(std::move(rule));
}

void TQRVDevice::CheckThresholdBool(int level, const std::string& signal_id,
                                    const std::string& alarm_id, const std::string& detail,
                                    const std::string& desc, bool alarm, unsigned short index) {
    const float value = alarm ? 1.0f : 0.0f;
    if (check_cache_enabled_) {
        RuleKey key;
        key << level << '_' << signal_id << alarm_id << '_' << index;
        if (!RememberIfChanged(check_cache_, key.str(), value)) return;
    }
    rule_value rule;
    rule.type = 1;
    rule.signal_id = signal_id;
    rule.desc = desc;
    rule.value = value;
    rule.level = level;
    rule.alarm_id = alarm_id;
    rule.detail = detail;
    rule.index = index;
    ruleValueVec.push_back(std::move(rule));
}

void TQRVDevice::CheckThresholdBoolRule(int level, const std::string& signal_id,
                                        unsigned char state,
                                        std::tuple<unsigned char, std::string, std::string> rule,
                                        int index) {
    // Boolean rules carry a 16-bit index: keep the low 16 bits.
    CheckThresholdBool(level, signal_id, std::get<1>(rule),
                       std::to_string(static_cast<unsigned int>(state)), std::get<2>(rule),
                       state == std::get<0>(rule), static_cast<unsigned short>(index));
}

void TQRVDevice::CheckAlertMap(unsigned char state, int level, const std::string& signal_id,
                               const std::string& alarm_id, const std::string& detail,
                               const std::string& prefix,
                               const std::map<unsigned char, std::string>& texts,
                               unsigned short index) {
    const auto it = texts.find(state);
    if (it == texts.end()) return;
    // The smallest state of the map is the normal one.
    const bool alarm = it != texts.begin();
    CheckThresholdBool(level, signal_id, alarm_id, detail, prefix + it->second, alarm, index);
}

int TQRVDevice::DoCheckThreshold(const std::string& signal_id, const float& value, int index) {
    return CallController(
        0, [&](TQRController& c) { return c.DoCheckThreshold(data_id_, signal_id, value, index); });
}

bool TQRVDevice::DoBatchCheckThreshold(const std::vector<rule_value>& rules) {
    return CallController(
        false, [&](TQRController& c) { return c.DoBatchCheckThreshold(data_id_, rules); });
}

int TQRVDevice::Reset() {
    WriteResetLine(data_id_, " reset called");

    for (const char* id : kStatusSignalIds) {
        // An absent level counts as 0 and is entered as such.
        const int level = alarm_levels_[id];
        if (level == 0) continue;

        const bool alarm = OlderThan(last_send_time_, kStatusAlarmSeconds);
        WriteResetLine(data_id_, alarm ? " reset from refreshstatus" : " reset from rounddone");
        CheckThresholdBool(level, id, id, StatusDetail(), StatusDesc(), alarm, 1);
    }

    WriteResetLine(data_id_, " reset ruleValueVec size is :", ruleValueVec.size());

    if (!ruleValueVec.empty()) {
        // Handed over by reference; the controller takes what it keeps during
        // the call. If the call throws, the rules stay queued.
        DoBatchCheckThreshold(ruleValueVec);
        ruleValueVec.clear();
    }
    return 1;
}
