#pragma once

#include <cstdint>

#include <json/json.h>

#include <TQRDevice/Export.h>
#include <TQRDevice/TQRSPDevice.h>

// Master side of the telecom power-supply ASCII protocol: frames "~" ... CR
// with VER, ADR, CID1, CID2, LENGTH, INFO and CHKSUM in hexadecimal text.
// A driver sends requests with write_pmbus_cmd and gets every reply that
// passed all checks, decoded into frame_buf_, in process_data.
class TQR_EXPORT PMBusProtocol : public TQRSPDevice {
  public:
    // Size of the raw reply text and of the decoded reply.
    static constexpr unsigned int kRecvBufSize = 8192;
    static constexpr unsigned int kFrameBufSize = 4096;
    // A request frame takes 2 * INFO bytes + 18 characters and is built in a
    // 1024-character buffer, so this is the most INFO a request can carry.
    static constexpr int kMaxInfoLength = 503;

    PMBusProtocol();
    ~PMBusProtocol() override;

    int InitSetting(const Json::Value& config) override;
    bool process(unsigned char* data, unsigned int length) override;

    // Called with the decoded reply in frame_buf_ (rx_len_ already 0); its
    // result is the result of process.
    virtual bool process_data() = 0;
    // Called after a reply carrying an error return code; its result is the
    // result of process.
    virtual bool process_error();

    void write_pmbus_cmd(unsigned char cid1, unsigned char cid2, const unsigned char* info,
                         int length);
    void write_pmbus_cmd(unsigned char cid1, unsigned char cid2);

  protected:
    std::uint8_t* data_;
    std::uint32_t aux_word2_;
    std::uint8_t ver_;
    std::uint8_t recv_buf_[kRecvBufSize];
    std::uint8_t frame_buf_[kFrameBufSize];

    // The byte of the reply pair at `pair`: what sscanf("%2x") reads from
    // there, except that two blanks give 0 and nothing at or past `end` (the
    // final CR's successor) is read. The very conversion process uses.
    static std::uint8_t DecodePair(const std::uint8_t* pair, const std::uint8_t* end);

  private:
    // The steps of process. The chunk goes to recv_buf_: false when it
    // would not fit.
    bool AppendToFrame(const unsigned char* data, unsigned int length);
    bool StartFrame(const unsigned char* data, unsigned int length);
    bool Overflow(bool result);
    // True when the stored text of `len` characters ends in its CHKSUM;
    // else says what was received and expected.
    bool ChecksumHolds(unsigned int len) const;
    void DecodeText(unsigned int len);
    bool LengthCheckHolds() const;
    bool ErrorReturn() const;
    bool HandOver();
    // Ends the round for a rejected reply.
    void Reject();
};
