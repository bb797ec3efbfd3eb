#pragma once

#include <cstdint>

#include <json/json.h>

#include <TQRDevice/Export.h>
#include <TQRDevice/TQRSPDevice.h>
#include <TQRSPProcessor/tivu_modbus.h>

// Modbus RTU master on a serial line. A driver derives from it, polls with the
// request operations and receives the decoded replies in on_data. One request
// is outstanding at a time; its reply is assembled in rx_buf_ until exactly
// the expected number of bytes is in.
class TQR_EXPORT SPModbus : public TQRSPDevice {
  public:
    // Sizes of the value tables: the largest reads of Modbus (2000 bits, 125
    // registers) fit them exactly.
    static constexpr int kMaxReadBits = 2000;
    static constexpr int kMaxReadRegisters = 125;
    // Largest multiple writes: with them every request fits req_.
    static constexpr int kMaxWriteBits = 1968;
    static constexpr int kMaxWriteRegisters = 123;
    static constexpr int kRequestSize = TIVU_MODBUS_RTU_MAX_ADU_LENGTH;

    // Kinds handed to on_data.
    static constexpr int kKindBits = 0;
    static constexpr int kKindRegisters = 1;

    SPModbus();
    ~SPModbus() override;

    // Makes the configured line address the Modbus slave address.
    int InitSetting(const Json::Value& config) override;
    bool process(unsigned char* data, unsigned int length) override;

    // A reply was accepted: kind 0, tab_bits_ holds count new values; kind 1,
    // tab_registers_ does. The result is the result of process.
    virtual bool on_data(int kind, int count) = 0;
    // A reply was rejected; err_ and errno tell why. The result is the result
    // of process.
    virtual bool on_error();

    // 0 to 247 becomes the slave of the following requests and the filter of
    // the following replies; any other value keeps the previous slave.
    void set_peer_addr(int addr);

    // Each returns the controller's result of sending the request, or 0 when
    // the request is refused (nothing is then sent or recorded).
    int modbus_read_bits(int addr, int nb);
    int modbus_read_input_bits(int addr, int nb);
    int modbus_read_registers(int addr, int nb);
    int modbus_read_input_registers(int addr, int nb);
    int read_registers(int function, int addr, int nb);
    int modbus_write_bit(int addr, int status);
    int modbus_write_register(int addr, int value);
    // One source byte per coil, any non-zero byte meaning on.
    int modbus_write_bits(int addr, int nb, const unsigned char* src);
    int modbus_write_registers(int addr, int nb, const unsigned short* src);

  protected:
    tivu_modbus_t* ctx_;
    std::uint8_t tab_bits_[kMaxReadBits];
    std::uint16_t tab_registers_[kMaxReadRegisters];
    std::uint8_t req_[kRequestSize];
    int rc_;
    int function_;
    int addr_;
    int nb_;
    std::int32_t head_length_;
    std::int32_t msg_length_;
    int err_;

  private:
    // Records the request, frames the basis in req_ and returns its length.
    int StartRequest(int function, int addr, int field);
    // Appends the CRC and sends the first length bytes of req_.
    int FinishRequest(int length);
    // Stores the values of an accepted reply and hands them to on_data.
    bool Deliver();
};
