#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace example {

// One value report as the web service received it.
struct ValueReport {
    std::string kind;  // "ai" or "di"
    unsigned long data_id = 0;
    std::string signal_id;
    std::string value;  // analog reports only, as sent
};

// Parses a report path ("/welcome/upload_ai/data_id/<id>/signal_id/<signal>
// /value/<value>" or "/welcome/upload_di/data_id/<id>/signal_id/<signal>"),
// percent-decoding its segments. False for any other path.
bool ParseReportPath(const std::string& path, ValueReport& report);

// The controller's local web service: HTTP on 127.0.0.1 at an ephemeral port,
// served on a thread of its own. Report paths are answered 200 and kept;
// anything else is answered 404.
class WebService {
  public:
    WebService();
    ~WebService();
    WebService(const WebService&) = delete;
    WebService& operator=(const WebService&) = delete;

    bool Start(std::string& error);
    void Stop();
    unsigned short Port() const { return port_; }

    // Reports received since the last call, in order of arrival.
    std::vector<ValueReport> TakeReports();
    std::size_t Received() const;

  private:
    class Session;
    void Accept();
    void Record(const ValueReport& report);

    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    std::thread thread_;
    unsigned short port_ = 0;
    mutable std::mutex mutex_;
    std::vector<ValueReport> pending_;
    std::size_t received_ = 0;
};

}  // namespace example
