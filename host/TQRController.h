#pragma once

// Stand-in for the host controller's class declaration. Devices hold the
// controller through std::weak_ptr and call only its virtual operations and
// the InfoLog member template; the slot order of the virtual operations is
// part of the binary interface the device layer is built against.

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <boost/asio/buffer.hpp>

#include <TQRDevice/rule_value.h>

class TQRController {
  public:
    TQRController();

    virtual int DoCheckThreshold(unsigned dataId, const std::string& key, float value, int index);
    virtual bool DoBatchCheckThreshold(unsigned dataId, const std::vector<rule_value>& rules);
    virtual int ReservedSlot1();
    virtual int ReservedSlot2();
    virtual int ReservedSlot3();
    virtual int SaveDeviceHistory(unsigned dataId, const std::string& deviceType,
                                  const unsigned char* data, unsigned length);
    virtual int SetDeviceThreshold(unsigned dataId, const std::string& key, const std::string& kind,
                                   int level, const std::string& code, const std::string& text,
                                   float limit);
    virtual int SetAlarmBDelay(unsigned dataId, const std::string& key, float delay);
    virtual int SetAlarmEDelay(unsigned dataId, const std::string& key, float delay);
    virtual int OpenPort(unsigned dataId, int baud, int dataBits, int stopBits);
    virtual int ClosePort(unsigned dataId);
    virtual int ReservedSlot4();
    virtual int SendDelayData(unsigned dataId, int value);
    virtual int SendData(unsigned dataId, const unsigned char* data, unsigned length, int parity);
    virtual int ReservedSlot5();
    virtual int SendDoData(int channel, char value);
    virtual int ReadDi(int channel);
    virtual int ReadAi(int channel);
    virtual int Get_SP_Value(unsigned id, const std::string& key);
    virtual int SendSP(unsigned dataId, int port, const unsigned char* data, unsigned length,
                       bool flag);
    virtual int SaveCache(const std::string& key, const char* data, unsigned length,
                          unsigned expire);
    virtual int SaveCache(const std::string& key, const std::string& value, unsigned expire);
    virtual int GetCacheValue(const std::string& key, std::string& value);
    virtual int GetCacheInt(const std::string& key, int& value);
    virtual int ReservedSlot6();
    virtual int CheckThresholdWork(std::function<void()> job);
    virtual int StartSocket(unsigned dataId, std::string ip, unsigned short port);
    virtual int CloseSocket(unsigned dataId, int handle);
    virtual int SendSocketData(unsigned dataId, int handle, const unsigned char* data,
                               unsigned length);
    virtual int SendSocketData(unsigned dataId, int handle,
                               const std::vector<boost::asio::const_buffer>& buffers);

    virtual ~TQRController();

    // Formats "{}" placeholders with the arguments in order and hands the
    // line to LogLine. Placeholders beyond the arguments stay as they are.
    template <typename... Args>
    void InfoLog(const char* format, const Args&... args) {
        std::ostringstream out;
        const char* p = format ? format : "";
        FormatInto(out, p, args...);
        out << p;
        LogLine(out.str());
    }

    // The host's log sink, after the listed slots; public so that a host or a
    // test can hand it a line or watch it. The stand-in writes the line to
    // standard output.
    virtual void LogLine(const std::string& line);

  private:
    static void FormatInto(std::ostringstream&, const char*&) {}

    template <typename T, typename... Rest>
    static void FormatInto(std::ostringstream& out, const char*& p, const T& first,
                           const Rest&... rest) {
        while (*p != '\0' && !(p[0] == '{' && p[1] == '}')) out << *p++;
        if (*p == '\0') return;
        p += 2;
        WriteArg(out, first);
        FormatInto(out, p, rest...);
    }

    // Bytes are logged as numbers, not as characters.
    static void WriteArg(std::ostringstream& out, unsigned char v) { out << unsigned(v); }
    static void WriteArg(std::ostringstream& out, signed char v) { out << int(v); }
    template <typename T>
    static void WriteArg(std::ostringstream& out, const T& v) {
        out << v;
    }
};
