#pragma once

#include <TQRDevice/Export.h>

#include <cstdint>
#include <string>
#include <vector>

#include <boost/asio/buffer.hpp>

#include <TQRDevice/TQRVDevice.h>

// A device reached over a TCP connection owned by the controller. The device
// keeps the controller's handle of the current attempt or connection and
// hands received bytes straight to the driver's OnSocketData.
class TQR_EXPORT TQRSocketDevice : public TQRVDevice {
  public:
    TQRSocketDevice();
    // Closes the handle of the current attempt or connection, if any.
    ~TQRSocketDevice() override;

    int Init(std::weak_ptr<TQRController> controller, unsigned int dataId,
             const Json::Value& config) override;

    // Received bytes, or the loss of the connection when `length` is -1.
    virtual int process(int handle, unsigned char* data, int length);
    virtual int OnSocketData(int handle, unsigned char* data, int length) = 0;
    virtual void OnConnected(int handle);
    // 1 while connected; otherwise abandons any pending attempt, starts a new
    // one and returns 0.
    virtual int RefreshStatus();
    // A control call of its own (the input is not const); it does not replace
    // the base device's, which still reloads thresholds.
    virtual int DeviceIoControl(int code, void* in, int inLength, void* out, int outLength,
                                int& outResult);
    virtual int StartSocket(const std::string& ip, unsigned short port);
    virtual int CloseSocket(int handle);
    virtual int SendSocketData(const unsigned char* data, unsigned int length);
    virtual int SendSocketData(int handle, const unsigned char* data, unsigned int length);
    virtual int SendSocketData(const std::vector<boost::asio::const_buffer>& buffers);
    virtual int SendSocketData(int handle, const std::vector<boost::asio::const_buffer>& buffers);

    // Keeps the base device's control call reachable for a const input.
    using TQRVDevice::DeviceIoControl;

  protected:
    static constexpr unsigned int kRxBufSize = 4096;

    std::uint32_t rx_len_;
    std::uint8_t rx_buf_[kRxBufSize];
    int socket_;
    std::string ip_;
    std::uint16_t port_;
    std::uint8_t dev_addr_;
    bool connected_;
};
