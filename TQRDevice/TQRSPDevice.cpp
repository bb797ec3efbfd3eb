/*
 * Runs the polling rounds of a device on a serial port that it reaches through the controller.
 * Init takes the address and line parameters, RefreshStatus begins a round, process stamps
 * activity and Reset ends the round. While a round is open, IsStalled compares the age of that
 * stamp with the limit. Sends and port calls give 0 when the controller is gone.
 */
#include <TQRDevice/TQRSPDevice.h>

#include <cstdint>
#include <cstring>

#include <TQRDevice/ConfigRead.h>
#include <TQRDevice/DeviceClock.h>

namespace {

// A round without activity for this many whole seconds is stalled.
constexpr std::int64_t kStallSeconds = 6;

}  // namespace

TQRSPDevice::TQRSPDevice()
    : processing_(0),
      dev_addr_(0),
      rx_len_(0),
      stalled_(false),
      port_external_(false),
      baud_rate_(9600),
      data_bits_(8),
      stop_bit_(1),
      parity_(0),
      aux_byte_(0) {
    std::memset(rx_buf_, 0, sizeof(rx_buf_));
    // A serial device's activity stamp always holds a real time.
    last_send_time_ = tqr::clock::SecondLocal();
}

TQRSPDevice::~TQRSPDevice() = default;

int TQRSPDevice::Init(std::weak_ptr<TQRController> controller, unsigned int dataId,
                      const Json::Value& config) {
    namespace cfg = tqr::config;
    TQRVDevice::Init(controller, dataId, config);

    if (const Json::Value* app = cfg::Find(config, "appSetting")) {
        switch (app->type()) {
            case Json::stringValue: {
                // The address alone, as a text.
                const std::string text = cfg::Text(*app);
                if (!text.empty()) dev_addr_ = static_cast<std::uint8_t>(cfg::ToInt(text));
                break;
            }
            case Json::intValue:
                // The address alone, as a number.
                dev_addr_ = static_cast<std::uint8_t>(app->asInt());
                // The cast keeps the low eight bits: 257 is stored as address 1.
                break;
            case Json::objectValue:
                if (const Json::Value* v = cfg::Find(*app, "addr"))
                    dev_addr_ = static_cast<std::uint8_t>(cfg::Int(*v));
                if (const Json::Value* v = cfg::Find(*app, "baud_rate")) baud_rate_ = cfg::Int(*v);
                if (const Json::Value* v = cfg::Find(*app, "stop_bit")) stop_bit_ = cfg::Int(*v);
                if (const Json::Value* v = cfg::Find(*app, "parity")) parity_ = cfg::Int(*v);
                break;
            default:
                break;
        }
    }

    // The base settings are applied here by a qualified call, so they take effect even when a
    // driver's InitSetting, called next, does not forward to its base.
    TQRVDevice::InitSetting(config);
    return InitSetting(config);
}

int TQRSPDevice::RefreshStatus() {
    // The qualified call bypasses a driver's override of OpenPort. With port_external_ set, this
    // class neither opens the port here nor closes it in Reset.
    if (!port_external_) TQRSPDevice::OpenPort();
    processing_ = 1;
    rx_len_ = 0;
    return 1;
}

bool TQRSPDevice::process(unsigned char*, unsigned int) {
    last_send_time_ = tqr::clock::MicrosecLocal();
    return true;
}

bool TQRSPDevice::IsProcessing() {
    return processing_ != 0;
}

bool TQRSPDevice::IsStalled() {
    if (processing_ == 0) return false;
    const boost::posix_time::ptime now = tqr::clock::SecondLocal();
    // An age of 5 is still in time, 6 is stalled. Fresh activity makes the result false again, but
    // stalled_ stays set until Reset.
    if (tqr::clock::AgeSeconds(now, last_send_time_) >= kStallSeconds) {
        stalled_ = true;
        return true;
    }
    return false;
}

int TQRSPDevice::Reset() {
    stalled_ = false;
    processing_ = 0;
    rx_len_ = 0;
    if (!port_external_) TQRSPDevice::ClosePort();
    // The base comes last: it hands the queued rules to the controller once the round is closed.
    return TQRVDevice::Reset();
}

int TQRSPDevice::SendData(const unsigned char* data, unsigned int length) {
    // Parity goes along with each send; OpenPort does not pass it.
    return CallController(
        0, [&](TQRController& c) { return c.SendData(data_id_, data, length, parity_); });
}

int TQRSPDevice::SendParityData(const unsigned char* data, unsigned int length, EnumParity parity) {
    return CallController(0, [&](TQRController& c) {
        return c.SendData(data_id_, data, length, static_cast<int>(parity));
    });
}

int TQRSPDevice::OpenPort() {
    return CallController(0, [&](TQRController& c) {
        return c.OpenPort(data_id_, baud_rate_, data_bits_, stop_bit_);
    });
}

int TQRSPDevice::ClosePort() {
    return CallController(0, [&](TQRController& c) { return c.ClosePort(data_id_); });
}
