#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <json/json.h>

#include <TQRDevice/TQRSPDevice.h>

#include "Equipment.h"

namespace example {

// A driver the example host can load, with the equipment that simulates
// what it talks to.
struct DriverKind {
    std::string name;        // the "driver" key of a configuration file
    std::string class_name;  // for the report
    std::function<std::shared_ptr<TQRSPDevice>()> create;
    // Equipment wired to the device as the configuration describes it.
    std::function<std::unique_ptr<Equipment>(const Json::Value& config)> simulate;
};

const std::vector<DriverKind>& Drivers();
const DriverKind* FindDriver(const std::string& name);

// One device of the deployment: a configuration file.
struct DeviceConfig {
    std::string file;
    std::string name;
    std::string driver;
    unsigned data_id = 0;
    // The whole object, handed to Init: "appSetting" and "thresholdSetting"
    // for the device, the other keys for the host.
    Json::Value config;
};

// Reads every *.json file of dir, in order of file name. False with error
// set for a file that does not parse or lacks "name", "driver" or "data_id",
// for an unknown driver and for a repeated name or data id.
bool LoadConfigs(const std::string& dir, std::vector<DeviceConfig>& devices, std::string& error);

// The line address a configuration gives ("appSetting" alone, or its
// "addr"), as the serial device reads it; fallback when it gives none.
unsigned ConfiguredAddress(const Json::Value& config, unsigned fallback);

}  // namespace example
