/*
 * Loads device configurations from a directory and supplies, for each driver name, the means to
 * create the driver and the simulated equipment that answers it. LoadConfigs reads and checks the
 * files, and accepts a driver only if FindDriver knows it from the table in Drivers. The table's
 * equipment factories take the address, and for the power supply the version, from the same
 * configuration, so both ends of the line agree.
 */
#include "DeviceCatalog.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <TQRDevice/ConfigRead.h>

#include "../drivers/ModbusMeter.h"
#include "../drivers/PowerSupply.h"
#include "ModbusSlaveSim.h"
#include "PowerSupplySim.h"

namespace example {

namespace fs = std::filesystem;
namespace cfg = tqr::config;

namespace {

// The protocol version the rectifier speaks when its configuration does not
// say (the protocol class's default VER).
constexpr unsigned kDefaultVersion = 0x20;

// Only the low byte is kept, since the simulator takes the version as one byte: 0x121 would become
// 0x21.
unsigned ConfiguredVersion(const Json::Value& config) {
    if (const Json::Value* app = cfg::FindObject(config, "appSetting")) {
        if (const Json::Value* v = cfg::Find(*app, "version")) {
            return static_cast<unsigned>(cfg::Int(*v)) & 0xFF;
        }
    }
    return kDefaultVersion;
}

}  // namespace

// appSetting may be the address itself, as text or integer, or an object holding it under "addr".
// A missing value, an empty text or another type gives the fallback. Whatever is read is cut to
// one byte: 257 becomes 1 and -1 becomes 255.
unsigned ConfiguredAddress(const Json::Value& config, unsigned fallback) {
    // The same reading as the serial device's Init, so that the simulated
    // equipment sits at the address the driver asks for.
    const Json::Value* app = cfg::Find(config, "appSetting");
    if (app == nullptr) return fallback;
    switch (app->type()) {
        case Json::stringValue: {
            const std::string text = cfg::Text(*app);
            if (text.empty()) return fallback;
            return static_cast<unsigned>(cfg::ToInt(text)) & 0xFF;
        }
        case Json::intValue:
            return static_cast<unsigned>(app->asInt()) & 0xFF;
        case Json::objectValue:
            if (const Json::Value* addr = cfg::Find(*app, "addr")) {
                return static_cast<unsigned>(cfg::Int(*addr)) & 0xFF;
            }
            return fallback;
        default:
            return fallback;
    }
}

// Built on the first call and kept until the program ends, so pointers into it stay valid. Both
// factories make a new object per call; the equipment falls back to address 1. A new driver needs
// only another entry here.
const std::vector<DriverKind>& Drivers() {
    static const std::vector<DriverKind> kDrivers = {
        {"modbus-meter", "ModbusMeter", [] { return std::make_shared<ModbusMeter>(); },
         [](const Json::Value& config) -> std::unique_ptr<Equipment> {
             return std::make_unique<ModbusSlaveSim>(
                 static_cast<std::uint8_t>(ConfiguredAddress(config, 1)));
         }},
        {"power-supply", "PowerSupply", [] { return std::make_shared<PowerSupply>(); },
         [](const Json::Value& config) -> std::unique_ptr<Equipment> {
             return std::make_unique<PowerSupplySim>(
                 static_cast<std::uint8_t>(ConfiguredAddress(config, 1)),
                 static_cast<std::uint8_t>(ConfiguredVersion(config)));
         }},
    };
    return kDrivers;
}

// The name must match exactly, including case. The result points into the static table, so the
// caller must not delete it; null means unknown.
const DriverKind* FindDriver(const std::string& name) {
    for (const DriverKind& d : Drivers()) {
        if (d.name == name) return &d;
    }
    return nullptr;
}

// On false, error names the cause and devices is not to be used: it may hold its old content or
// the entries read before the faulty file.
bool LoadConfigs(const std::string& dir, std::vector<DeviceConfig>& devices, std::string& error) {
    std::error_code ec;
    std::vector<fs::path> files;
    // With the error_code overloads a failure to open or advance sets ec instead of throwing; it
    // ends the loop and is reported below. Subdirectories are not entered.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().extension() == ".json") files.push_back(it->path());
    }
    if (ec) {
        error = "cannot read configuration directory " + dir + ": " + ec.message();
        return false;
    }
    if (files.empty()) {
        error = "no *.json configuration in " + dir;
        return false;
    }
    // Directory order is unspecified; sorting fixes the order of the devices and which faulty file
    // is reported first. The order is by text, so dev10.json comes before dev2.json.
    std::sort(files.begin(), files.end());

    std::set<std::string> names;
    std::set<unsigned> ids;
    devices.clear();
    for (const fs::path& path : files) {
        const std::string file = path.string();
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            error = file + ": cannot read";
            return false;
        }
        std::ostringstream text;
        text << in.rdbuf();
        Json::CharReaderBuilder builder;
        builder["collectComments"] = false;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        const std::string content = text.str();
        Json::Value root;
        std::string parse_error;
        if (!reader->parse(content.data(), content.data() + content.size(), &root, &parse_error)) {
            error = file + ": " + parse_error;
            return false;
        }
        // Needed before the lookups below: operator[] with a key is an error on an array or a
        // number.
        if (!root.isObject()) {
            error = file + ": not a JSON object";
            return false;
        }
        DeviceConfig d;
        d.file = file;
        // On a non-const value, operator[] adds a null member for a missing key, so the type
        // checks below also catch absent entries.
        const Json::Value& name = root["name"];
        const Json::Value& driver = root["driver"];
        const Json::Value& data_id = root["data_id"];
        if (!name.isString() || name.asString().empty() || !driver.isString()) {
            error = file + ": \"name\" and \"driver\" must be texts";
            return false;
        }
        // isUInt refuses negative numbers, fractions and values beyond 32 bits; zero needs its own
        // test.
        if (!data_id.isUInt() || data_id.asUInt() == 0) {
            error = file + ": \"data_id\" must be a positive integer";
            return false;
        }
        d.name = name.asString();
        d.driver = driver.asString();
        d.data_id = data_id.asUInt();
        if (FindDriver(d.driver) == nullptr) {
            error = file + ": unknown driver \"" + d.driver + "\"";
            return false;
        }
        // insert reports false in second for a value already present, so names and ids must each
        // be unique across the whole directory.
        if (!names.insert(d.name).second || !ids.insert(d.data_id).second) {
            error = file + ": name or data_id used twice";
            return false;
        }
        d.config = root;
        devices.push_back(std::move(d));
    }
    return true;
}

}  // namespace example
