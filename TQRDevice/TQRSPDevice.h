#pragma once

#include <TQRDevice/Export.h>

#include <cstdint>

#include <boost/thread/mutex.hpp>
#include <boost/thread/shared_mutex.hpp>

#include <TQRDevice/TQRVDevice.h>

// Parity of a serial line. The device passes it through to the controller
// unchanged; which values a port accepts is the controller's business. The
// fixed int base makes every configured parity number (any int, as parity_
// holds it) a valid EnumParity, so a driver may cast it and send it on.
enum EnumParity : int {
    PARITY_NONE = 0,
    PARITY_ODD = 1,
    PARITY_EVEN = 2,
    PARITY_MARK = 3,
    PARITY_SPACE = 4,
};

// A device on a serial line owned by the controller: line parameters, the
// polling round with its processing and stall state, and a receive buffer
// for the protocol classes.
class TQR_EXPORT TQRSPDevice : public TQRVDevice {
  public:
    TQRSPDevice();
    ~TQRSPDevice() override;

    int Reset() override;
    int Init(std::weak_ptr<TQRController> controller, unsigned int dataId,
             const Json::Value& config) override;

    virtual int RefreshStatus();
    virtual bool process(unsigned char* data, unsigned int length);
    virtual bool IsProcessing();
    virtual bool IsStalled();
    virtual int SendData(const unsigned char* data, unsigned int length);
    virtual int SendParityData(const unsigned char* data, unsigned int length, EnumParity parity);
    virtual int OpenPort();
    virtual int ClosePort();

  protected:
    static constexpr unsigned int kRxBufSize = 4096;

    std::uint32_t processing_;
    std::uint8_t dev_addr_;
    std::uint8_t rx_buf_[kRxBufSize];
    std::uint32_t rx_len_;
    boost::mutex io_mutex_;
    boost::shared_mutex rw_mutex_;
    std::uint32_t aux_word_;  // for drivers: the library never reads it; keeps the layout
    bool stalled_;
    bool port_external_;
    std::int32_t baud_rate_;
    std::int32_t data_bits_;
    std::int32_t stop_bit_;
    std::int32_t parity_;
    std::uint8_t aux_byte_;  // for drivers: the library never reads it; keeps the layout
};
