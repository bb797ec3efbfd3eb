#pragma once

#include <chrono>
#include <string>

// The host's HTTP client, used by the value-report uploads: HTTP/1.1 GET to
// the local web service, bounded by a connect and a read time-out so that a
// silent service cannot hold the calling thread.
class HttpTool {
  public:
    HttpTool();
    ~HttpTool();
    HttpTool(const HttpTool&) = delete;
    HttpTool& operator=(const HttpTool&) = delete;

    // Sends a GET request to url ("http://host[:port][/path]", the host an IP
    // literal or "localhost"). Returns 0 when a complete reply with a 2xx
    // status arrived, -1 otherwise (bad URL, no connection, time-out, broken
    // or non-2xx reply, or a body over 64 KiB). The second text is not used;
    // the reply body is read and dropped. A call holds one descriptor.
    int Get(const std::string& url, std::string text);

    // Time-outs of this object: the connection must be made within `connect`,
    // and the request written and the whole reply read within `read`.
    void SetTimeouts(std::chrono::milliseconds connect, std::chrono::milliseconds read);

    // Time-outs that objects constructed from now on start with.
    static void SetDefaultTimeouts(std::chrono::milliseconds connect,
                                   std::chrono::milliseconds read);
    static std::chrono::milliseconds DefaultConnectTimeout();
    static std::chrono::milliseconds DefaultReadTimeout();

  protected:
    std::chrono::milliseconds connect_timeout_;
    std::chrono::milliseconds read_timeout_;
};

// TCP port of the host's local web service.
extern int web_port;
