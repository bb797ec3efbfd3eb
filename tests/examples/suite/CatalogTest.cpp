// The catalog places the simulated slave where the driver will look for it:
// its reading of appSetting must be the serial device's own.
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <json/json.h>

#include "support/ParseJson.h"
#include "support/MockController.h"

#include "DeviceCatalog.h"
#include "ModbusMeter.h"

namespace {

using ::testing::_;
using ::testing::Invoke;
using ::testing::NiceMock;

// One appSetting value and the slave address it must lead to. The name becomes the suffix of the
// test's name, so it must be unique in the table and made of letters, digits or underscores.
struct AddressCase {
    const char* name;
    const char* config;
    unsigned address;  // with the meter's own default, 0, as the fallback
};

class ConfiguredAddressTest : public ::testing::TestWithParam<AddressCase> {};

// Holds each configuration against one expected address twice: through ConfiguredAddress, and
// through the request a real ModbusMeter sends. If the two readings drift apart, one of the
// expectations fails.
TEST_P(ConfiguredAddressTest, IsTheSlaveTheMeterAsks) {
    const AddressCase& c = GetParam();
    const Json::Value config = ParseJson(c.config);
    EXPECT_EQ(example::ConfiguredAddress(config, 0), c.address);

    auto controller = std::make_shared<NiceMock<MockController>>();
    std::vector<unsigned char> first;
    ON_CALL(*controller, SendData(_, _, _, _))
        .WillByDefault(Invoke([&](unsigned, const unsigned char* data, unsigned length, int) {
            // Keeps just the first request, so a further send cannot replace the frame checked
            // below.
            if (first.empty()) first.assign(data, data + length);
            return static_cast<int>(length);
        }));
    auto meter = std::make_shared<ModbusMeter>();
    meter->Init(controller, 7, config);
    meter->RefreshStatus();
    // Has to stop the test when nothing was sent, since first[0] on an empty vector is undefined.
    ASSERT_FALSE(first.empty());
    // A Modbus RTU frame opens with the slave address. An addr of 258 is 0x102, so its low byte,
    // 2, is expected here.
    EXPECT_EQ(first[0], c.address);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, ConfiguredAddressTest, ::testing::Values(
    AddressCase{"AddrNumber",       R"({"appSetting": {"addr": 17}})",        17},
    AddressCase{"AddrText",         R"({"appSetting": {"addr": " 18x"}})",    18},
    AddressCase{"AddrLow8Bits",     R"({"appSetting": {"addr": 258}})",       2},
    AddressCase{"AddrNull",         R"({"appSetting": {"addr": null}})",      0},
    AddressCase{"NoAddr",           R"({"appSetting": {"baud_rate": 9600}})", 0},
    AddressCase{"NoAppSetting",     R"({})",                                  0},
    AddressCase{"AloneAsNumber",    R"({"appSetting": 19})",                  19},
    AddressCase{"AloneAsText",      R"({"appSetting": "20"})",                20},
    AddressCase{"AloneEmptyText",   R"({"appSetting": ""})",                  0},
    AddressCase{"AloneAsFraction",  R"({"appSetting": 21.0})",                0},
    AddressCase{"AloneAsBoolean",   R"({"appSetting": true})",                0}),
    [](const ::testing::TestParamInfo<AddressCase>& info) { return info.param.name; });
// clang-format on

}  // namespace
