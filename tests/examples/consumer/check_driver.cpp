// Runs one polling round of the power-supply driver against the simulated
// rectifier through a minimal controller, and checks what the controller got.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <json/json.h>

#include <HttpTool.h>
#include <TQRController.h>
#include <TQRDevice/TQRDevice.h>

#include "PowerSupply.h"
#include "PowerSupplySim.h"

namespace {

class Controller : public TQRController {
  public:
    example::PowerSupplySim sim{1, 0x21};
    std::vector<std::vector<unsigned char>> incoming;
    std::vector<rule_value> batch;
    std::vector<std::string> log;

    int SendData(unsigned, const unsigned char* data, unsigned length, int) override {
        for (auto& chunk : sim.Receive(data, length)) incoming.push_back(chunk);
        return static_cast<int>(length);
    }
    bool DoBatchCheckThreshold(unsigned, const std::vector<rule_value>& rules) override {
        batch = rules;
        return true;
    }
    void LogLine(const std::string& line) override { log.push_back(line); }
};

bool Check(bool ok, const char* what) {
    if (!ok) std::fprintf(stderr, "check_driver: %s\n", what);
    return ok;
}

}  // namespace

int main() {
    // Like every host, this one says where its web service is; nothing
    // listens there, and the configuration below starts no value report.
    web_port = 9;
    auto controller = std::make_shared<Controller>();
    auto psu = std::make_shared<PowerSupply>();

    Json::Value config;
    config["appSetting"]["addr"] = 1;
    config["appSetting"]["version"] = 33;
    config["thresholdSetting"]["190100200001"]["AlarmLevel"] = 2;
    bool ok = Check(psu->Init(controller, 9, config) == 1, "Init failed");

    psu->RefreshStatus();
    for (auto& chunk : controller->incoming) {
        ok = Check(psu->process(chunk.data(), static_cast<unsigned>(chunk.size())),
                   "a reply chunk was rejected") &&
             ok;
    }
    ok = Check(!psu->IsProcessing(), "the round did not end") && ok;
    psu->Reset();

    ok = Check(controller->batch.size() == 4, "expected 4 rules in the batch") && ok;
    ok = Check(!controller->log.empty() &&
                   controller->log.back() ==
                       "values voltage=53.5 V current=12 A temperature=31 C state=normal",
               "the decoded values were not logged") &&
         ok;
    if (!ok) return 1;
    std::puts("check_driver: ok");
    return 0;
}
