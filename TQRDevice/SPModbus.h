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
    // A reply was rejected. The result is the result of process. What tells
    // why, by the kind of rejection (neither is cleared beforehand, so a value
    // not written here is left from earlier):
    //   exception reply     err_ = MODBUS_ENOBASE + its code (1 to 11), or
    //                       EMBBADEXC for a code of 12 or more or an
    //                       exception to another function; errno not written
    //   length, function    err_ = EMBBADDATA; errno not written. A read's
    //   or quantity         reply is complete at the length its own byte
    //                       count gives, so a count that does not fit the
    //                       request shows as a length mismatch; a quantity
    //                       mismatch comes only from a multiple write's echo
    //   CRC mismatch        errno = EMBBADCRC; err_ not written
    //   wrong slave         errno = EMBBADSLAVE; err_ not written: the reply
    //                       passed the slave filter but is not from the slave
    //                       asked (slave 0 answering, or set_peer_addr called
    //                       between request and reply)
    //   another slave       neither written: the slave filter drops the reply
    //                       before its CRC is looked at
    // rc_ is -1 in every case. The default prints "SPModbus get error" and
    // returns false.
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
    // Result of the last reply check: the count of values confirmed, or -1.
    int rc_;
    int function_;
    int addr_;
    int nb_;
    std::int32_t head_length_;
    std::int32_t msg_length_;
    // The error code the reply check last wrote (see on_error); 0 until the
    // first exception or mismatch, then kept until the next one.
    int err_;

  private:
    // Records the request, frames the basis in req_ and returns its length.
    int StartRequest(int function, int addr, int field);
    // Appends the CRC and sends the first length bytes of req_.
    int FinishRequest(int length);
    // Stores the values of an accepted reply and hands them to on_data.
    bool Deliver();
};
