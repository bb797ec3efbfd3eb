#include "HttpTool.h"

int web_port = 80;

HttpTool::HttpTool() = default;
HttpTool::~HttpTool() = default;

int HttpTool::Get(const std::string&, std::string) {
    return -1;
}
