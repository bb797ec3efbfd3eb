/*
 * Checks a socket channel device as a small state machine over connected_ and socket_, where -1
 * stands for no handle. When not connected, RefreshStatus closes a pending handle, starts a new
 * attempt and stores its result; OnConnected raises the flag, and later refreshes then do nothing.
 * process takes length -1 as loss of the connection, closing and forgetting the handle, and gives
 * other lengths to OnSocketData. Destruction closes a handle still held, so some cases set socket_
 * back to -1 before they end.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "ChannelDrivers.h"

using testing::_;
using testing::InSequence;
using testing::NiceMock;
using testing::Return;
using testing::StrictMock;

namespace {

// Writes down every connection call in the order it arrives.
class RecordingController : public TQRController {
  public:
    // Writing calls down as text lets a case compare the whole list at once, which checks order,
    // arguments and the absence of further calls together.
    int StartSocket(unsigned dataId, std::string ip, unsigned short port) override {
        std::ostringstream out;
        out << "StartSocket(" << dataId << "," << ip << "," << port << ")";
        calls.push_back(out.str());
        // Independent of the arguments, so the case decides beforehand whether an attempt
        // succeeds.
        return next_handle;
    }
    int CloseSocket(unsigned dataId, int handle) override {
        std::ostringstream out;
        out << "CloseSocket(" << dataId << "," << handle << ")";
        calls.push_back(out.str());
        return 0;
    }
    // Only the length is recorded; that the data pointer is passed on is checked elsewhere with a
    // mock.
    int SendSocketData(unsigned dataId, int handle, const unsigned char*,
                       unsigned length) override {
        std::ostringstream out;
        out << "SendSocketData(" << dataId << "," << handle << "," << length << ")";
        calls.push_back(out.str());
        return 0;
    }

    std::vector<std::string> calls;
    // Until a case sets it, attempts fail, since the device takes -1 as no handle.
    int next_handle = -1;
};

TEST(SocketDevice, NewDeviceHasNoHandle) {
    SocketDriver dev;
    // Starting at -1 means a device that was never connected has nothing to close on refresh or
    // destruction.
    EXPECT_EQ(dev.socket_, -1);
    EXPECT_TRUE(dev.ip_.empty());
    EXPECT_EQ(dev.port_, 502);
    EXPECT_EQ(dev.dev_addr_, 0);
    EXPECT_FALSE(dev.connected_);
    EXPECT_EQ(dev.rx_len_, 0u);
}

struct SocketInitCase {
    const char* config;  // whole configuration, JSON text
    const char* ip;
    // The value after narrowing to 16 bits: -1 in the configuration is expected as 65535 and 70000
    // as 70000 - 65536 = 4464.
    int port;
    int addr;
};

class SocketInit : public testing::TestWithParam<SocketInitCase> {};

// Unlike the serial device, a bare "7" or 7 sets no address here; an object is needed. Null keeps
// the old value, but empty text does replace the ip. The text "4294967798" would wrap to 502 if
// simply cut; it is first limited to 2147483647, whose low 16 bits are 65535.
TEST_P(SocketInit, ReadsTheLinkKeysOfAnObjectOnly) {
    auto c = MakeController();
    SocketDriver dev;
    // The three fields start away from their defaults, so a row that should change nothing also
    // catches a reset to default values.
    dev.ip_ = "10.0.0.9";
    dev.port_ = 1502;
    dev.dev_addr_ = 9;
    EXPECT_EQ(dev.Init(c, 14, ParseJson(GetParam().config)), 1);
    EXPECT_EQ(dev.DataId(), 14u);
    EXPECT_EQ(dev.controller_.lock(), c);
    EXPECT_EQ(dev.ip_, GetParam().ip);
    EXPECT_EQ(dev.port_, GetParam().port);
    EXPECT_EQ(dev.dev_addr_, GetParam().addr);
}

// clang-format off
const SocketInitCase kSocketInitCases[] = {
    {"{}",                                                            "10.0.0.9",    1502,           9},
    {R"({"appSetting":null})",                                        "10.0.0.9",    1502,           9},
    {R"({"appSetting":"7"})",                                         "10.0.0.9",    1502,           9},
    {R"({"appSetting":7})",                                           "10.0.0.9",    1502,           9},
    {R"({"appSetting":{}})",                                          "10.0.0.9",    1502,           9},
    {R"({"appSetting":{"ip":null,"port":null,"addr":null}})",         "10.0.0.9",    1502,           9},
    {R"({"appSetting":{"ip":"192.168.1.5","port":"4001","addr":3}})", "192.168.1.5", 4001,           3},
    {R"({"appSetting":{"port":-1,"addr":300}})",                      "10.0.0.9",    65535,          44},
    {R"({"appSetting":{"port":70000}})",                              "10.0.0.9",    70000 & 0xFFFF, 9},
    {R"({"appSetting":{"port":"tcp","addr":true}})",                  "10.0.0.9",    0,              0},
    {R"({"appSetting":{"port":502.9,"ip":""}})",                      "",            502,            9},
    // Beyond the range of int the port saturates first, as on the target.
    {R"({"appSetting":{"port":"4294967798"}})",                       "10.0.0.9",    65535,          9},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Table, SocketInit, testing::ValuesIn(kSocketInitCases));

TEST(SocketDevice, InitAppliesNoBaseSettings) {
    // StrictMock makes the BDelay entry count: applying it would call the controller and fail the
    // case.
    auto c = std::make_shared<StrictMock<MockController>>();
    SocketDriver dev;
    dev.ao_signal_ids_.push_back("ABCDEFGHIJKL");
    const Json::Value config = ParseJson(R"({"appSetting":{"SaveInterval":60},
        "thresholdSetting":{"ABCDEFGHIJKL":{"AlarmLevel":2,"HLimit":3,"BDelay":1,"Threshold":1}}})");
    EXPECT_EQ(dev.Init(c, 1, config), 1);
    // The configured 60 is not taken over. The serial Init applies the same key, so a socket
    // driver that wants the base settings has to apply them itself.
    EXPECT_EQ(dev.save_interval_, 28800);
    EXPECT_TRUE(dev.alarm_levels_.empty());
    EXPECT_TRUE(dev.ao_report_settings_.empty());
}

TEST(SocketDevice, InitStopsAtABadKeyKeepingWhatWasRead) {
    SocketDriver dev;
    // The id is stored first, then ip, port and addr are read in that order. The array under port
    // throws, so the ip is already "h" while port and address keep their defaults.
    EXPECT_THROW(dev.Init({}, 5, ParseJson(R"({"appSetting":{"ip":"h","port":[1],"addr":4}})")),
                 Json::LogicError);
    EXPECT_EQ(dev.DataId(), 5u);
    EXPECT_EQ(dev.ip_, "h");
    EXPECT_EQ(dev.port_, 502);
    EXPECT_EQ(dev.dev_addr_, 0);
    EXPECT_THROW(dev.Init({}, 6, ParseJson("\"text\"")), Json::LogicError);
}

// One row of the connection state table: a device in a given state meets one
// event; the controller calls, the result and the next state are checked.
enum class Event { Refresh, Connected, Loss, Data, Destroy };

// The start state is two independent fields, which allows rows for the odd pairing of a raised
// flag without a handle. Loss and destruction must then make no close call.
struct StateRow {
    const char* name;
    bool connected;
    int socket;
    Event event;
    // The handle the controller gives for a new attempt; -1 makes the attempt fail.
    int start_returns;
    // The complete expected list, so an empty one asserts that the controller is not called at
    // all.
    std::vector<std::string> calls;
    int result;           // not checked for Connected and Destroy
    bool next_connected;  // next state: not checked for Destroy
    int next_socket;
};

// GoogleTest finds this function through the row's namespace and uses it to print the parameter;
// without it a failing row would be shown as raw bytes.
void PrintTo(const StateRow& row, std::ostream* os) {
    *os << row.name;
}

class SocketStateTable : public testing::TestWithParam<StateRow> {};

TEST_P(SocketStateTable, Row) {
    const StateRow& row = GetParam();
    auto c = std::make_shared<RecordingController>();
    c->next_handle = row.start_returns;
    // Held on the heap so that the Destroy event can end its life in the middle of the case, with
    // the controller still alive to record the close.
    auto dev = std::make_unique<NiceMock<SocketDriver>>();
    dev->Init(c, 3, ParseJson(R"({"appSetting":{"ip":"10.1.1.1","port":4001}})"));
    // The state is written straight into the members after Init, so no row depends on another
    // transition working.
    dev->connected_ = row.connected;
    dev->socket_ = row.socket;
    unsigned char bytes[4] = {1, 2, 3, 4};
    ON_CALL(*dev, OnSocketData(_, _, _)).WillByDefault(Return(42));
    // Exactly one call for data and none for the other events, so a loss report must not reach the
    // driver. As no action is given here, the default result 42 applies and has to come back from
    // process.
    EXPECT_CALL(*dev, OnSocketData(77, bytes, 4)).Times(row.event == Event::Data ? 1 : 0);

    int result = 0;
    switch (row.event) {
        case Event::Refresh:
            result = dev->RefreshStatus();
            break;
        case Event::Connected:
            // The number 77 differs from any stored handle on purpose: OnConnected raises the flag
            // but does not adopt the handle it is given.
            dev->OnConnected(77);
            break;
        case Event::Loss:
            // The loss is reported for 77, yet the expected close names 5, the device's own
            // handle.
            result = dev->process(77, bytes, -1);
            break;
        case Event::Data:
            result = dev->process(77, bytes, 4);
            break;
        case Event::Destroy:
            dev.reset();
            break;
    }
    // Compared while the device still exists in all rows but the Destroy ones; otherwise the close
    // made by its destructor would appear in the list of each row that keeps a handle.
    EXPECT_EQ(c->calls, row.calls);
    // The pointer is null after Destroy, so the state checks below must not run.
    if (row.event == Event::Destroy) return;
    if (row.event != Event::Connected) {
        EXPECT_EQ(result, row.result);
    }
    EXPECT_EQ(dev->connected_, row.next_connected);
    EXPECT_EQ(dev->socket_, row.next_socket);
}

// Must be defined before the table, which copies it: objects at namespace scope in one source file
// are initialized in order of definition.
const std::string kStart = "StartSocket(3,10.1.1.1,4001)";

// clang-format off
const StateRow kStateRows[] = {
    {"NoHandleRefreshStarts",          false, -1, Event::Refresh,   5,  {kStart},                     0,  false, 5},
    {"NoHandleRefreshStartFails",      false, -1, Event::Refresh,   -1, {kStart},                     0,  false, -1},
    {"PendingRefreshClosesThenStarts", false, 5,  Event::Refresh,   6,  {"CloseSocket(3,5)", kStart}, 0,  false, 6},
    {"PendingRefreshStartFails",       false, 5,  Event::Refresh,   -1, {"CloseSocket(3,5)", kStart}, 0,  false, -1},
    {"NoHandleConnected",              false, -1, Event::Connected, 0,  {},                           0,  true,  -1},
    {"PendingConnected",               false, 5,  Event::Connected, 0,  {},                           0,  true,  5},
    {"ConnectedRefreshDoesNothing",    true,  5,  Event::Refresh,   0,  {},                           1,  true,  5},
    {"ConnectedConnectedAgain",        true,  5,  Event::Connected, 0,  {},                           0,  true,  5},
    {"ConnectedLossCloses",            true,  5,  Event::Loss,      0,  {"CloseSocket(3,5)"},         0,  false, -1},
    {"PendingLossCloses",              false, 5,  Event::Loss,      0,  {"CloseSocket(3,5)"},         0,  false, -1},
    {"NoHandleLoss",                   false, -1, Event::Loss,      0,  {},                           0,  false, -1},
    {"ConnectedWithoutHandleLoss",     true,  -1, Event::Loss,      0,  {},                           0,  false, -1},
    {"ConnectedData",                  true,  5,  Event::Data,      0,  {},                           42, true,  5},
    {"NoHandleData",                   false, -1, Event::Data,      0,  {},                           42, false, -1},
    {"PendingDestroyCloses",           false, 5,  Event::Destroy,   0,  {"CloseSocket(3,5)"},         0,  false, -1},
    {"ConnectedDestroyCloses",         true,  5,  Event::Destroy,   0,  {"CloseSocket(3,5)"},         0,  false, -1},
    {"NoHandleDestroy",                false, -1, Event::Destroy,   0,  {},                           0,  false, -1},
    {"ConnectedWithoutHandleDestroy",  true,  -1, Event::Destroy,   0,  {},                           0,  false, -1},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Table, SocketStateTable, testing::ValuesIn(kStateRows),
                         [](const testing::TestParamInfo<StateRow>& info) {
                             // The names become part of the test names, so they must be unique and
                             // made of letters, digits or underscores.
                             return std::string(info.param.name);
                         });

TEST(SocketDevice, ConnectLoseAndReconnect) {
    auto c = MakeController();
    NiceMock<SocketDriver> dev;
    dev.Init(c, 9, ParseJson(R"({"appSetting":{"ip":"h","port":10}})"));
    {
        // The middle close comes from the loss report. It already sets the handle to -1, so the
        // next refresh starts again without a second close.
        InSequence seq;
        EXPECT_CALL(*c, StartSocket(9u, "h", 10)).WillOnce(Return(5));
        EXPECT_CALL(*c, CloseSocket(9u, 5)).WillOnce(Return(0));
        EXPECT_CALL(*c, StartSocket(9u, "h", 10)).WillOnce(Return(8));
    }
    EXPECT_EQ(dev.RefreshStatus(), 0);
    dev.OnConnected(123);
    // Three refreshes while connected must add no start; the sequence allows only the two listed
    // ones.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(dev.RefreshStatus(), 1);
    // The report names another handle; the device closes its own.
    EXPECT_EQ(dev.process(99, nullptr, -1), 0);
    EXPECT_EQ(dev.RefreshStatus(), 0);
    EXPECT_EQ(dev.socket_, 8);
    // Settles the expectations here, before the device is destroyed.
    testing::Mock::VerifyAndClearExpectations(c.get());
    dev.socket_ = -1;  // nothing left to close at destruction
}

// Exactly -1 means loss. Length 0 and even -2 are passed on with handle and pointer unchanged, the
// driver's result is returned, and the connection state is left alone.
TEST(SocketDevice, OtherLengthsAreDataForTheDriver) {
    NiceMock<SocketDriver> dev;
    dev.socket_ = -1;
    unsigned char byte = 0;
    EXPECT_CALL(dev, OnSocketData(4, &byte, 0)).WillOnce(Return(7));
    EXPECT_CALL(dev, OnSocketData(-1, nullptr, -2)).WillOnce(Return(-9));
    EXPECT_EQ(dev.process(4, &byte, 0), 7);
    EXPECT_EQ(dev.process(-1, nullptr, -2), -9);
    EXPECT_FALSE(dev.connected_);
    EXPECT_EQ(dev.socket_, -1);
}

TEST(SocketDevice, WithoutControllerEveryAttemptLeavesNoHandle) {
    SocketDriver dev;
    dev.socket_ = 5;  // a pending attempt whose close cannot reach anyone
    for (int i = 0; i < 2; ++i) {
        // The failed start gives -1, which overwrites the pending 5. Without that the stale handle
        // would be tried again on each refresh.
        EXPECT_EQ(dev.RefreshStatus(), 0);
        EXPECT_EQ(dev.socket_, -1);
    }
    const unsigned char b = 1;
    const std::vector<boost::asio::const_buffer> buffers;
    // The fallback is -1 here and not 0 as on the serial device, because the result of a start is
    // stored as a handle and -1 is the value for none.
    EXPECT_EQ(dev.StartSocket("h", 1), -1);
    EXPECT_EQ(dev.CloseSocket(2), -1);
    EXPECT_EQ(dev.SendSocketData(&b, 1), -1);
    EXPECT_EQ(dev.SendSocketData(2, &b, 1), -1);
    EXPECT_EQ(dev.SendSocketData(buffers), -1);
    EXPECT_EQ(dev.SendSocketData(2, buffers), -1);
}

TEST(SocketDevice, ExpiredControllerForgetsThePendingHandle) {
    auto c = MakeController();
    SocketDriver dev;
    dev.Init(c, 1, Json::Value());
    dev.socket_ = 5;
    // Destroys the controller, as the device's reference is weak. From then on it acts like a
    // device that never had one, and the pending 5 is dropped.
    c.reset();
    EXPECT_EQ(dev.RefreshStatus(), 0);
    EXPECT_EQ(dev.socket_, -1);
}

// The short forms insert socket_ without checking that a connection exists, so even -1 is sent on
// and the controller decides what to answer. The forms with a handle use the one given, here 11,
// and ignore the stored 6.
TEST(SocketDevice, SendsUseTheCurrentHandleWhateverItIs) {
    auto c = MakeController();
    SocketDriver dev;
    dev.Init(c, 2, Json::Value());
    const unsigned char bytes[2] = {9, 8};
    const std::vector<boost::asio::const_buffer> buffers{boost::asio::buffer(bytes)};
    const std::vector<boost::asio::const_buffer> empty;
    // Compares addresses, since const_buffer has no equality operator; this also proves that the
    // vector is passed by reference and not copied. The matcher keeps a reference to its argument,
    // so it may be used only with vectors that outlive the expectation.
    auto same = [](const std::vector<boost::asio::const_buffer>& want) {
        return testing::Truly(
            [&want](const std::vector<boost::asio::const_buffer>& got) { return &got == &want; });
    };

    EXPECT_CALL(*c, SendSocketData(2u, -1, bytes, 2u)).WillOnce(Return(-3));
    EXPECT_EQ(dev.SendSocketData(bytes, 2), -3);
    EXPECT_CALL(*c, SendSocketData(2u, -1, same(empty))).WillOnce(Return(0));
    EXPECT_EQ(dev.SendSocketData(empty), 0);

    dev.socket_ = 6;
    EXPECT_CALL(*c, SendSocketData(2u, 6, bytes, 1u)).WillOnce(Return(1));
    EXPECT_EQ(dev.SendSocketData(bytes, 1), 1);
    EXPECT_CALL(*c, SendSocketData(2u, 6, same(buffers))).WillOnce(Return(2));
    EXPECT_EQ(dev.SendSocketData(buffers), 2);
    EXPECT_CALL(*c, SendSocketData(2u, 11, same(buffers))).WillOnce(Return(4));
    EXPECT_EQ(dev.SendSocketData(11, buffers), 4);
    EXPECT_CALL(*c, StartSocket(2u, "x", 7)).WillOnce(Return(33));
    EXPECT_EQ(dev.StartSocket("x", 7), 33);
    // A start called directly returns 33 but does not store it; taking over the new handle is the
    // work of RefreshStatus.
    EXPECT_EQ(dev.socket_, 6);
    dev.socket_ = -1;
}

TEST(SocketDevice, DriverCloseLeavesTheStateAndIsRepeatedByRefresh) {
    auto c = MakeController();
    NiceMock<SocketDriver> dev;
    dev.Init(c, 2, Json::Value());
    dev.socket_ = 5;
    // Two closes of the same handle: the driver's own close leaves socket_ at 5, so the next
    // refresh sees a pending attempt and closes it again. The failed start then leaves -1, and
    // destruction adds no third close.
    EXPECT_CALL(*c, CloseSocket(2u, 5)).Times(2).WillRepeatedly(Return(0));
    EXPECT_CALL(*c, StartSocket(2u, _, _)).WillOnce(Return(-1));
    EXPECT_EQ(dev.CloseSocket(5), 0);
    EXPECT_EQ(dev.socket_, 5);
    EXPECT_FALSE(dev.connected_);
    dev.RefreshStatus();
    EXPECT_EQ(dev.socket_, -1);
}

TEST(SocketDevice, OwnControlCallDoesNothingAndTheBaseOneStillReloads) {
    SocketDriver dev;
    int out_result = 7;
    char out = 'o';
    // A writable array, so that it can be passed as a plain void pointer, the type that selects
    // the socket device's own DeviceIoControl.
    char in[] = R"({"121230280010":{"AlarmLevel":3}})";
    for (int code : {0, 310, 330, -1}) {
        // The size is reduced by one to leave out the terminating zero. None of the codes has an
        // effect here, not even 310 and 330, which reload the settings in the base version.
        EXPECT_EQ(
            dev.DeviceIoControl(code, static_cast<void*>(in), sizeof(in) - 1, &out, 1, out_result),
            0);
    }
    EXPECT_TRUE(dev.alarm_levels_.empty());
    EXPECT_EQ(out_result, 7);
    EXPECT_EQ(out, 'o');

    // Through the interface the same code and text reach the base version and set the level to 3,
    // so the socket device's function stands beside the base one and does not replace it.
    VDeviceInterface& iface = dev;
    EXPECT_EQ(iface.DeviceIoControl(310, in, sizeof(in) - 1, &out, 1, out_result), 0);
    EXPECT_EQ(dev.alarm_levels_["121230280010"], 3);
    // A const input on the socket device itself reaches the base as well.
    const char* reload = R"({"121230280010":{"AlarmLevel":4}})";
    // A const pointer does not convert to a plain void pointer, so overload resolution picks the
    // base version although the call is made on the socket device.
    EXPECT_EQ(dev.DeviceIoControl(330, reload, static_cast<int>(std::strlen(reload)), &out, 1,
                                  out_result),
              0);
    EXPECT_EQ(dev.alarm_levels_["121230280010"], 4);
    // With length 0 there is no text to read, and the base version reports -1.
    EXPECT_EQ(dev.DeviceIoControl(310, reload, 0, &out, 1, out_result), -1);
}

TEST(SocketDevice, OwnPathsIgnoreDriverOverrides) {
    auto c = std::make_shared<RecordingController>();
    c->next_handle = 5;
    // The override class counts calls and returns its own numbers. RefreshStatus, the short send,
    // process and the destructor are all expected to pass it by and reach the controller.
    auto dev = std::make_unique<NiceMock<SocketOverride>>();
    dev->Init(c, 3, ParseJson(R"({"appSetting":{"ip":"10.1.1.1","port":4001}})"));
    const unsigned char b = 0;

    dev->RefreshStatus();  // start
    dev->RefreshStatus();  // close the pending attempt, start again
    dev->SendSocketData(&b, 1);
    dev->process(0, nullptr, -1);  // loss: close
    dev->RefreshStatus();          // start
    // The counters only grow, so a sum of zero means that none of the three overrides ran.
    EXPECT_EQ(dev->start_calls + dev->close_calls + dev->send_calls, 0);
    // By the time the base destructor runs, the derived part is already gone, so its close could
    // not reach an override in any case.
    dev.reset();  // close
    // The recorder gives 5 for each start, so all three closes name 5: one for the pending
    // attempt, one for the loss and one for destruction.
    EXPECT_EQ(c->calls,
              (std::vector<std::string>{kStart, "CloseSocket(3,5)", kStart, "SendSocketData(3,5,1)",
                                        "CloseSocket(3,5)", kStart, "CloseSocket(3,5)"}));
}

TEST(SocketDevice, OverridesStillRunWhenCalledThemselves) {
    NiceMock<SocketOverride> dev;
    const unsigned char b = 0;
    // This device has no controller, where the socket device's own functions would give -1; the
    // results 900 to 902 can therefore come only from the overrides.
    EXPECT_EQ(dev.StartSocket("h", 1), 900);
    EXPECT_EQ(dev.CloseSocket(1), 901);
    EXPECT_EQ(dev.SendSocketData(1, &b, 1), 902);
    EXPECT_EQ(dev.start_calls + dev.close_calls + dev.send_calls, 3);
}

TEST(SocketDevice, DestructionSurvivesAThrowingClose) {
    auto c = MakeController();
    // The return type is spelled out because the body has no return statement and would otherwise
    // be deduced as void, which does not fit the mocked function.
    EXPECT_CALL(*c, CloseSocket(1u, 5)).WillOnce([](unsigned, int) -> int {
        throw std::runtime_error("gone");
    });
    auto dev = std::make_unique<SocketDriver>();
    dev->Init(c, 1, Json::Value());
    dev->socket_ = 5;
    // Destructors are noexcept by default, so an exception leaving this one would end the program
    // through std::terminate; the device has to catch it inside.
    dev.reset();
    // A count of one shows that the strong reference taken for the call was released although the
    // close threw.
    EXPECT_EQ(c.use_count(), 1);
}

}  // namespace
