// Identity, initialisation and the controller forwarders of the base device.
#include <TQRDevice/TQRVDevice.h>

#include <locale>

#include <TQRDevice/DeviceClock.h>

// Both times start as not_a_date_time, so "not set yet" differs from any real time.
TQRVDevice::TQRVDevice()
    : aux_short_(1),
      last_send_time_(boost::posix_time::not_a_date_time),
      aux_int_(1),
      aux_int2_(0),
      aux_flag_(false),
      save_interval_(28800),
      force_history_save_(false),
      last_history_time_(boost::posix_time::not_a_date_time),
      check_cache_enabled_(true),
      force_history_save2_(false) {}

TQRVDevice::~TQRVDevice() = default;

int TQRVDevice::Init(std::weak_ptr<TQRController> controller, unsigned int dataId,
                     const Json::Value&) {
    // Only a weak reference is kept: the device does not prolong the controller's life, and each
    // forwarder locks it for a single call.
    controller_ = std::move(controller);
    data_id_ = dataId;
    return 1;
}

// Sets up a child device with its parent's controller but a data id of its own. Returns 0, with
// nothing stored, when the parent is null or its controller was never set or has expired. Init is
// virtual, so the child's own class reads the config.
int TQRVDevice::InitV(TQRVDevice* parent, unsigned int dataId, const Json::Value& config) {
    if (parent == nullptr || parent->controller_.use_count() == 0) return 0;
    std::weak_ptr<TQRController> controller = parent->controller_;
    return Init(controller, dataId, config);
}

bool TQRVDevice::IsSupportDevice(const std::string& type) const {
    // Equal length is checked first, as the loop indexes both texts with the same i. Case is
    // ignored by the global locale: "Abc1" matches "aBC1", but not "Abc12".
    if (type.size() != device_type_.size()) return false;
    const std::locale loc;
    for (std::size_t i = 0; i < type.size(); ++i) {
        if (std::toupper(type[i], loc) != std::toupper(device_type_[i], loc)) return false;
    }
    return true;
}

// A plain device has no children; one that has them overrides this and GetAllChildVDevices
// together.
std::shared_ptr<TQRVDevice> TQRVDevice::GetChildVDevice(unsigned int) {
    return {};
}

std::vector<std::shared_ptr<TQRVDevice>> TQRVDevice::GetAllChildVDevices() {
    return {};
}

void TQRVDevice::OpenLog() {}

int TQRVDevice::SendSP(int port, const unsigned char* data, unsigned int length, bool flag) {
    // Every serial send counts as activity, whatever the controller does.
    last_send_time_ = tqr::clock::SecondLocal();
    return CallController(
        0, [&](TQRController& c) { return c.SendSP(data_id_, port, data, length, flag); });
}

int TQRVDevice::SendDelayData(int value) {
    return CallController(0, [&](TQRController& c) { return c.SendDelayData(data_id_, value); });
}

// Channels belong to the controller: data_id_ is not passed here, nor in ReadDi and ReadAi.
int TQRVDevice::SendDoData(int channel, char value) {
    return CallController(0, [&](TQRController& c) { return c.SendDoData(channel, value); });
}

// A missing controller gives -1 here, but 0 in ReadAi.
int TQRVDevice::ReadDi(int channel) {
    return CallController(-1, [&](TQRController& c) { return c.ReadDi(channel); });
}

int TQRVDevice::ReadAi(int channel) {
    return CallController(0, [&](TQRController& c) { return c.ReadAi(channel); });
}

// The id is the caller's choice and need not be this device's data_id_.
int TQRVDevice::Get_SP_Value(unsigned int id, const std::string& key) {
    return CallController(0, [&](TQRController& c) { return c.Get_SP_Value(id, key); });
}

// The key goes over as given, without data_id_, so a caller that wants keys of its own per device
// must build that into the key.
int TQRVDevice::SaveCache(const std::string& key, const char* data, unsigned int length,
                          unsigned int expire) {
    return CallController(0,
                          [&](TQRController& c) { return c.SaveCache(key, data, length, expire); });
}

int TQRVDevice::SaveCache(const std::string& key, const std::string& value, unsigned int expire) {
    return CallController(0, [&](TQRController& c) { return c.SaveCache(key, value, expire); });
}

// When the controller is gone the result is 0 and value keeps what the caller put in; the same
// holds for GetCacheInt.
int TQRVDevice::GetCacheValue(const std::string& key, std::string& value) {
    return CallController(0, [&](TQRController& c) { return c.GetCacheValue(key, value); });
}

int TQRVDevice::GetCacheInt(const std::string& key, int& value) {
    return CallController(0, [&](TQRController& c) { return c.GetCacheInt(key, value); });
}
