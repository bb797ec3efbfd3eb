// Threshold, alarm and report settings: reading them from the configuration,
// applying a "thresholdSetting" object and reloading it at run time.
#include <TQRDevice/TQRVDevice.h>

#include <algorithm>
#include <string>

#include <TQRDevice/ConfigRead.h>

namespace {

// Signals carrying analog limits have ids of exactly this length; the list of
// analog signals names them whole or by their first kPrefixLength bytes.
constexpr std::size_t kAOSignalLength = 12;
constexpr std::size_t kPrefixLength = 9;

struct LimitKey {
    const char* key;
    const char* kind;
    int level;
    char digit;  // goes to position 8 of the alarm code
};

constexpr LimitKey kLimitKeys[] = {
    {"HLimit", "upper", 2, '3'},
    {"SHLimit", "upper", 1, '4'},
    {"LLimit", "lower", 2, '1'},
    {"SLLimit", "lower", 1, '2'},
};

}  // namespace

int TQRVDevice::InitSetting(const Json::Value& config) {
    namespace cfg = tqr::config;
    // A serial device may carry its bare address as "appSetting"; only an
    // object holds a save interval.
    if (const Json::Value* app = cfg::FindObject(config, "appSetting")) {
        if (const Json::Value* interval = cfg::Find(*app, "SaveInterval")) {
            save_interval_ = cfg::Int(*interval);
        }
    }
    if (const Json::Value* thresholds = cfg::Find(config, "thresholdSetting")) {
        UpdateThresholdSetting(*thresholds);
    }
    return 1;
}

bool TQRVDevice::IsAOSignal(const std::string& signal_id) const {
    if (signal_id.size() != kAOSignalLength) return false;
    const std::string prefix = signal_id.substr(0, kPrefixLength);
    return std::any_of(ao_signal_ids_.begin(), ao_signal_ids_.end(),
                       [&](const std::string& id) { return id == signal_id || id == prefix; });
}

void TQRVDevice::UpdateThresholdSetting(const Json::Value& settings) {
    namespace cfg = tqr::config;
    // Members come in JsonCpp's order (ascending by name). The lookup by name
    // is what rejects a non-empty array, before anything is applied.
    for (auto it = settings.begin(); it != settings.end(); ++it) {
        const std::string signal_id = it.name();
        const Json::Value& signal = settings[signal_id];

        if (IsAOSignal(signal_id)) {
            SetAOAlarmRule(signal_id, signal);
            SetAOReportSetting(signal_id, signal);
        }
        if (signal.isObject()) {
            if (const Json::Value* v = cfg::Find(signal, "AlarmLevel")) {
                alarm_levels_[signal_id] = cfg::Int(*v);
            }
            if (const Json::Value* v = cfg::Find(signal, "AlarmThreshold")) {
                alarm_thresholds_[signal_id] = cfg::Float(*v);
            }
        }
        SetAlarmDelaySetting(signal_id, signal);
    }
}

void TQRVDevice::SetAOAlarmRule(const std::string& signal_id, const Json::Value& settings) {
    namespace cfg = tqr::config;
    if (!settings.isObject()) return;
    // The alarm code rewrites positions 3, 7 and 8; a driver passing a shorter
    // id gets no limits rather than a write past the end.
    if (signal_id.size() < kPrefixLength) return;

    for (const LimitKey& limit : kLimitKeys) {
        const Json::Value* v = cfg::Find(settings, limit.key);
        if (v == nullptr) continue;
        const std::string text = cfg::Text(*v);
        if (text.empty()) continue;

        std::string code = signal_id;
        code[3] = '2';
        code[7] = '0';
        code[8] = limit.digit;
        SetDeviceThreshold(signal_id, limit.kind, limit.level, code, std::string(),
                           cfg::ToFloat(text));
    }
}

void TQRVDevice::SetDeviceThreshold(const std::string& signal_id, const std::string& kind,
                                    int level, const std::string& code, const std::string& text,
                                    float limit) {
    CallController([&](TQRController& c) {
        c.SetDeviceThreshold(data_id_, signal_id, kind, level, code, text, limit);
    });
}

void TQRVDevice::SetAOReportSetting(const std::string& signal_id, const Json::Value& settings) {
    namespace cfg = tqr::config;
    // The record exists from here on, even if reading the settings fails.
    BAOSetting& record = ao_report_settings_[signal_id];

    struct Criterion {
        const char* key;
        bool BAOSetting::*enabled;
        float BAOSetting::*value;
    };
    static constexpr Criterion kCriteria[] = {
        {"Threshold", &BAOSetting::threshold_enabled, &BAOSetting::threshold},
        {"RelativeVal", &BAOSetting::relative_enabled, &BAOSetting::relative_val},
        {"IntervalTime", &BAOSetting::interval_enabled, &BAOSetting::interval_time},
    };

    for (const Criterion& criterion : kCriteria) {
        const Json::Value* v = cfg::Find(settings, criterion.key);
        if (v == nullptr) continue;
        const std::string text = cfg::TrimmedText(*v);
        // An empty text is how a reload switches a criterion off.
        record.*criterion.enabled = !text.empty();
        record.*criterion.value = text.empty() ? 0.0f : cfg::ToFloat(text);
    }
}

void TQRVDevice::SetAlarmDelaySetting(const std::string& signal_id, const Json::Value& settings) {
    namespace cfg = tqr::config;
    if (!settings.isObject()) return;

    if (const Json::Value* v = cfg::Find(settings, "BDelay")) {
        const std::string text = cfg::TrimmedText(*v);
        const float delay = text.empty() ? 0.0f : cfg::ToFloat(text);
        CallController([&](TQRController& c) { c.SetAlarmBDelay(data_id_, signal_id, delay); });
    }
    if (const Json::Value* v = cfg::Find(settings, "EDelay")) {
        const std::string text = cfg::TrimmedText(*v);
        const float delay = text.empty() ? 0.0f : cfg::ToFloat(text);
        CallController([&](TQRController& c) { c.SetAlarmEDelay(data_id_, signal_id, delay); });
    }
}

int TQRVDevice::DeviceIoControl(int code, const void* in, int inLen, void*, int, int&) {
    if (code != 310 && code != 330) return 0;
    // A bad buffer is refused rather than read.
    if (inLen < 0 || (in == nullptr && inLen != 0)) return -1;

    const std::string text =
        inLen == 0 ? std::string()
                   : std::string(static_cast<const char*>(in), static_cast<std::size_t>(inLen));
    Json::Value root;
    if (!Json::Reader().parse(text, root, true)) return -1;

    UpdateThresholdSetting(root);
    // Only after a complete apply: every rule is queued again at its next check.
    check_cache_.clear();
    return 0;
}
