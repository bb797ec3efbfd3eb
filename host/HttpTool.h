#pragma once

#include <string>

// The host's HTTP client, used by the value-report uploads.
class HttpTool {
  public:
    HttpTool();
    ~HttpTool();
    HttpTool(const HttpTool&) = delete;
    HttpTool& operator=(const HttpTool&) = delete;

    // Sends a GET request to url. Returns 0 on a completed exchange, -1
    // otherwise. The reply body goes to the text given; callers of the device
    // layer pass an empty text and ignore the outcome.
    int Get(const std::string& url, std::string text);
};

// TCP port of the host's local web service.
extern int web_port;
