#pragma once

#include <TQRDevice/Export.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/mutex.hpp>
#include <json/json.h>

#include <TQRController.h>
#include <TQRDevice/VDeviceInterface.h>
#include <TQRDevice/rule_value.h>

// Base of every device: identity, the controller reference, settings, the
// threshold-rule queue, value reports and history timing.
class TQR_EXPORT TQRVDevice : public VDeviceInterface,
                              public std::enable_shared_from_this<TQRVDevice> {
  public:
    // Report criteria and last report of one analog signal.
    struct BAOSetting {
        bool threshold_enabled = false;
        float threshold = 0.0f;
        bool relative_enabled = false;
        float relative_val = 0.0f;
        bool interval_enabled = false;
        float interval_time = 0.0f;
        std::uint32_t last_report_time = 0;  // system time, whole seconds; 0: never reported
        float last_report_value = 0.0f;
    };

    // A driver-defined alert record; the device layer only holds these.
    struct pi_alert_ {
        std::string signal_id;
        std::string alarm_id;
        int level = 0;
        int state = 0;
    };

    TQRVDevice();
    TQRVDevice(const TQRVDevice&) = delete;
    TQRVDevice& operator=(const TQRVDevice&) = delete;

    virtual ~TQRVDevice();
    // Ends a polling round: adds the communication-status rules and hands the
    // queued rules to the controller in one batch.
    virtual int Reset();
    virtual int InitV(TQRVDevice* parent, unsigned int dataId, const Json::Value& config);
    virtual int Init(std::weak_ptr<TQRController> controller, unsigned int dataId,
                     const Json::Value& config);
    virtual int InitSetting(const Json::Value& config);
    virtual bool IsSupportDevice(const std::string& type) const;
    virtual std::shared_ptr<TQRVDevice> GetChildVDevice(unsigned int index);
    virtual std::vector<std::shared_ptr<TQRVDevice>> GetAllChildVDevices();
    virtual int SendSP(int port, const unsigned char* data, unsigned int length, bool flag);
    virtual int SendDelayData(int value);
    virtual int SendDoData(int channel, char value);
    virtual int ReadDi(int channel);
    virtual int ReadAi(int channel);
    virtual int Get_SP_Value(unsigned int id, const std::string& key);

    // Codes 310 and 330 reload the threshold settings from JSON text.
    int DeviceIoControl(int code, const void* in, int inLen, void* out, int outLen,
                        int& outRet) override;

    // Threshold, alarm and report settings.
    void UpdateThresholdSetting(const Json::Value& settings);
    void SetAOAlarmRule(const std::string& signal_id, const Json::Value& settings);
    void SetDeviceThreshold(const std::string& signal_id, const std::string& kind, int level,
                            const std::string& code, const std::string& text, float limit);
    void SetAOReportSetting(const std::string& signal_id, const Json::Value& settings);
    void SetAlarmDelaySetting(const std::string& signal_id, const Json::Value& settings);

    // Rule queue.
    void CheckThreshold(const std::string& signal_id, const std::string& desc, const float& value,
                        int index);
    void CheckThresholdBool(int level, const std::string& signal_id, const std::string& alarm_id,
                            const std::string& detail, const std::string& desc, bool alarm,
                            unsigned short index);
    void CheckThresholdBoolRule(int level, const std::string& signal_id, unsigned char state,
                                std::tuple<unsigned char, std::string, std::string> rule,
                                int index);
    void CheckAlertMap(unsigned char state, int level, const std::string& signal_id,
                       const std::string& alarm_id, const std::string& detail,
                       const std::string& prefix, const std::map<unsigned char, std::string>& texts,
                       unsigned short index);
    int DoCheckThreshold(const std::string& signal_id, const float& value, int index);
    bool DoBatchCheckThreshold(const std::vector<rule_value>& rules);

    // Value reports, each uploaded on a detached thread of its own.
    int CheckAOReport(const std::string& signal_id, float value);
    int CheckDIReport(const std::string& signal_id);

    // History and controller jobs.
    int SaveDeviceHistory(const unsigned char* data, unsigned int length);
    void CheckThresholdWork(std::function<void()> job);

    // Cache forwarders.
    int SaveCache(const std::string& key, const char* data, unsigned int length,
                  unsigned int expire);
    int SaveCache(const std::string& key, const std::string& value, unsigned int expire);
    int GetCacheValue(const std::string& key, std::string& value);
    int GetCacheInt(const std::string& key, int& value);

    void OpenLog();

    // Hands the format and its arguments to the controller's log.
    template <typename... Args>
    void InfoLog(const char* format, const Args&... args) {
        CallController([&](TQRController& c) { c.InfoLog(format, args...); });
    }

  protected:
    // The one rule for reaching the controller: give up with `failure` when
    // the reference was never set or has expired, otherwise keep the
    // controller alive for exactly the length of `call`.
    template <typename R, typename F>
    R CallController(R failure, F&& call) const {
        if (controller_.use_count() == 0) return failure;
        std::shared_ptr<TQRController> c = controller_.lock();
        if (!c) return failure;
        return call(*c);
    }

    template <typename F>
    void CallController(F&& call) const {
        if (controller_.use_count() == 0) return;
        std::shared_ptr<TQRController> c = controller_.lock();
        if (!c) return;
        call(*c);
    }

    // True when the signal carries analog limits and report criteria.
    bool IsAOSignal(const std::string& signal_id) const;

    std::map<std::string, BAOSetting> ao_report_settings_;
    std::int16_t aux_short_;  // for drivers: the library never reads it; keeps the layout
    boost::posix_time::ptime last_send_time_;
    // For drivers: the library never reads these; they keep the binary layout
    // that built plug-ins rely on, so they stay where they are.
    std::int32_t aux_int_;
    std::int32_t aux_int2_;
    bool aux_flag_;
    std::vector<rule_value> ruleValueVec;
    // For drivers (layout kept): the library never uses them, nor locks mutex_.
    std::vector<boost::shared_ptr<pi_alert_>> pi_alerts_;
    boost::mutex mutex_;
    std::map<std::string, bool> aux_flag_map_;
    std::weak_ptr<TQRController> controller_;
    std::int32_t save_interval_;
    bool force_history_save_;
    boost::posix_time::ptime last_history_time_;
    bool check_cache_enabled_;
    std::map<std::string, float> check_cache_;
    std::vector<std::string> ao_signal_ids_;
    // For drivers (layout kept): the library never reads them.
    std::map<std::string, float> aux_value_map_;
    std::vector<std::string> aux_text_list_;
    std::vector<std::string> aux_text_list2_;
    std::vector<std::string> aux_text_list3_;
    std::map<std::string, int> alarm_levels_;
    std::map<std::string, float> alarm_thresholds_;  // filled from "AlarmThreshold" for drivers
    bool force_history_save2_;
};
