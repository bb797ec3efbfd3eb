/*
 * Keeps one TCP link alive through the controller, which owns the socket and is addressed by
 * handle. RefreshStatus starts an attempt and stores its handle in socket_, OnConnected later
 * marks the link as up, and process either passes received bytes to the driver or, on a loss,
 * clears both so that the next RefreshStatus tries again. The device must therefore be refreshed
 * repeatedly to reconnect.
 */
#include <TQRDevice/TQRSocketDevice.h>

#include <TQRDevice/ConfigRead.h>

namespace {
constexpr int kNoSocket = -1;
// The controller's way of telling that the connection is gone.
constexpr int kConnectionLost = -1;
}  // namespace

// rx_buf_ is left as it comes: it belongs to the drivers.
TQRSocketDevice::TQRSocketDevice()
    : rx_len_(0), socket_(kNoSocket), port_(502), dev_addr_(0), connected_(false) {}

TQRSocketDevice::~TQRSocketDevice() {
    if (socket_ == kNoSocket) return;
    // A controller that throws here must not take the process down with it.
    try {
        // Overrides in derived classes are out of reach during destruction, so the call names this
        // class's own version.
        TQRSocketDevice::CloseSocket(socket_);
    } catch (...) {
    }
}

int TQRSocketDevice::Init(std::weak_ptr<TQRController> controller, unsigned int dataId,
                          const Json::Value& config) {
    namespace cfg = tqr::config;
    TQRVDevice::Init(controller, dataId, config);

    // The link settings only; the base settings are not applied here.
    if (const Json::Value* app = cfg::FindObject(config, "appSetting")) {
        if (const Json::Value* v = cfg::Find(*app, "ip")) ip_ = cfg::Text(*v);
        // Without the key the port stays 502; the cast keeps the low 16 bits, so 65538 becomes 2.
        if (const Json::Value* v = cfg::Find(*app, "port"))
            port_ = static_cast<std::uint16_t>(cfg::Int(*v));
        if (const Json::Value* v = cfg::Find(*app, "addr"))
            dev_addr_ = static_cast<std::uint8_t>(cfg::Int(*v));
    }
    return 1;
}

int TQRSocketDevice::process(int handle, unsigned char* data, int length) {
    if (length == kConnectionLost) {
        connected_ = false;
        if (socket_ != kNoSocket) {
            TQRSocketDevice::CloseSocket(socket_);
            // Forgetting the handle keeps RefreshStatus and the destructor from closing it a
            // second time.
            socket_ = kNoSocket;
        }
        return 0;
    }
    // The bytes are not copied to rx_buf_; a driver that needs them later has to store them
    // itself.
    return OnSocketData(handle, data, length);
}

void TQRSocketDevice::OnConnected(int) {
    connected_ = true;
}

int TQRSocketDevice::RefreshStatus() {
    if (connected_) return 1;
    // No back-off: every refresh while down replaces the pending attempt.
    if (socket_ != kNoSocket) TQRSocketDevice::CloseSocket(socket_);
    // The result is 0 even when the attempt starts well, since only OnConnected sets connected_.
    // If the controller is gone, socket_ becomes -1 and the next refresh has nothing to close.
    socket_ = TQRSocketDevice::StartSocket(ip_, port_);
    return 0;
}

// Handles no code: returns 0 and leaves outResult untouched.
int TQRSocketDevice::DeviceIoControl(int, void*, int, void*, int, int&) {
    return 0;
}

int TQRSocketDevice::StartSocket(const std::string& ip, unsigned short port) {
    return CallController(kNoSocket,
                          [&](TQRController& c) { return c.StartSocket(data_id_, ip, port); });
}

int TQRSocketDevice::CloseSocket(int handle) {
    return CallController(-1, [&](TQRController& c) { return c.CloseSocket(data_id_, handle); });
}

int TQRSocketDevice::SendSocketData(const unsigned char* data, unsigned int length) {
    return TQRSocketDevice::SendSocketData(socket_, data, length);
}

int TQRSocketDevice::SendSocketData(int handle, const unsigned char* data, unsigned int length) {
    return CallController(
        -1, [&](TQRController& c) { return c.SendSocketData(data_id_, handle, data, length); });
}

int TQRSocketDevice::SendSocketData(const std::vector<boost::asio::const_buffer>& buffers) {
    return TQRSocketDevice::SendSocketData(socket_, buffers);
}

// The buffers only refer to the caller's memory, which must stay valid at least until this call
// returns.
int TQRSocketDevice::SendSocketData(int handle,
                                    const std::vector<boost::asio::const_buffer>& buffers) {
    return CallController(
        -1, [&](TQRController& c) { return c.SendSocketData(data_id_, handle, buffers); });
}
