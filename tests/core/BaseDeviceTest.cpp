/*
 * Exercises a device object through its three controller states: never set, expired and live. The
 * device holds its controller by weak reference, stored by Init or taken from a parent by InitV,
 * and the forwarding calls lock it just for the length of the call. Without a live controller they
 * come back with fixed fallback values; with one, a mock checks the arguments and picks the
 * result. The tests read members such as controller_ and last_send_time_ directly to see what a
 * call has stored.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "support/TestClock.h"
#include "support/TestDevices.h"

using testing::_;
using testing::Return;

namespace {

// ReadDi answers -1 without a controller, while the other calls here answer 0, so a caller of
// ReadAi cannot tell a missing controller from a reading of 0.
TEST(BaseDevice, FreshDeviceHasDefaultsAndRefusesControllerCalls) {
    TestVDevice dev;
    EXPECT_EQ(dev.DataId(), 0u);
    EXPECT_TRUE(dev.DeviceType().empty());
    EXPECT_FALSE(dev.UseControllerDb());
    EXPECT_EQ(dev.save_interval_, 28800);
    EXPECT_TRUE(dev.check_cache_enabled_);
    EXPECT_TRUE(dev.last_send_time_.is_not_a_date_time());
    EXPECT_TRUE(dev.last_history_time_.is_not_a_date_time());

    // Marker values: a getter that fails must leave the caller's variable as it was, so callers
    // can preset a default.
    std::string text = "kept";
    int number = 42;
    const unsigned char byte = 1;
    EXPECT_EQ(dev.SendDelayData(1), 0);
    EXPECT_EQ(dev.SendDoData(1, 'x'), 0);
    EXPECT_EQ(dev.ReadDi(1), -1);
    EXPECT_EQ(dev.ReadAi(1), 0);
    EXPECT_EQ(dev.Get_SP_Value(1, "k"), 0);
    EXPECT_EQ(dev.SaveCache("k", reinterpret_cast<const char*>(&byte), 1, 0), 0);
    EXPECT_EQ(dev.SaveCache("k", std::string("v"), 0), 0);
    EXPECT_EQ(dev.GetCacheValue("k", text), 0);
    EXPECT_EQ(dev.GetCacheInt("k", number), 0);
    EXPECT_EQ(text, "kept");
    EXPECT_EQ(number, 42);

    // The parent has no controller to pass on, so InitV gives 0 and the child keeps id 0 instead
    // of taking 5.
    TestVDevice child;
    EXPECT_EQ(child.InitV(&dev, 5, Json::Value()), 0);
    EXPECT_EQ(child.DataId(), 0u);
}

TEST(BaseDevice, GetValueThrowsDataNotReady) {
    TestVDevice dev;
    // EXPECT_THROW would check the type alone; the catch block also compares the message. FAIL
    // ends the test if nothing is thrown.
    try {
        dev.Get_Value(1, "x");
        FAIL() << "expected std::out_of_range";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "数据未就绪");
    }
}

TEST(BaseDevice, InterfaceDefaultsAndChildLookups) {
    TestVDevice dev;
    // Marker values that show whether an unknown control code writes to the result or the output
    // buffer.
    int ret = 7;
    char out = 'o';
    VDeviceInterface& iface = dev;
    // The base device's own control call ignores unknown codes.
    EXPECT_EQ(iface.DeviceIoControl(1, nullptr, 0, &out, 1, ret), 0);
    EXPECT_EQ(ret, 7);
    EXPECT_EQ(out, 'o');
    EXPECT_EQ(dev.GetChildVDevice(3), nullptr);
    EXPECT_TRUE(dev.GetAllChildVDevices().empty());
    // In both calls the result is 1000 plus the length of the text passed, so "abc" gives 1003.
    EXPECT_EQ(dev.LoadFromCache(""), 1000);
    EXPECT_EQ(dev.last_load_size, 0u);
    EXPECT_EQ(dev.LoadFromCache("abc"), 1003);
}

struct TypeCase {
    const char* device_type;
    const char* asked;
    bool expected;
};

class IsSupportDeviceTest : public testing::TestWithParam<TypeCase> {};

// The whole strings are compared and only letter case is folded: a trailing blank or a mere prefix
// does not match, and '_' stays different from '-'.
TEST_P(IsSupportDeviceTest, ComparesWithoutCase) {
    TestVDevice dev;
    dev.device_type_ = GetParam().device_type;
    EXPECT_EQ(dev.IsSupportDevice(GetParam().asked), GetParam().expected);
}

// clang-format off
const TypeCase kTypeCases[] = {
    {"",    "",     true},
    {"",    "a",    false},
    {"ABC", "abc",  true},
    {"ABC", "AbC",  true},
    {"ABC", "ABC ", false},
    {"ABC", "AB",   false},
    {"A-1", "a-1",  true},
    {"A_1", "a-1",  false},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Table, IsSupportDeviceTest, testing::ValuesIn(kTypeCases));

TEST(BaseDevice, InitTwiceKeepsSecondReference) {
    auto c1 = MakeController();
    auto c2 = MakeController();
    TestVDevice dev;
    EXPECT_EQ(dev.Init(c1, 1, Json::Value()), 1);
    EXPECT_EQ(dev.Init(c2, 2, Json::Value()), 1);
    EXPECT_EQ(dev.DataId(), 2u);
    // c1 is still alive here, so lock() would return it, not null, if the first reference had been
    // kept.
    EXPECT_EQ(dev.controller_.lock(), c2);
}

// The child takes the controller from its parent but the id from the argument: 9, not the parent's
// 1.
TEST(BaseDevice, InitVUsesParentControllerAndOwnDataId) {
    auto c = MakeController();
    TestVDevice parent;
    parent.Init(c, 1, Json::Value());
    TestVDevice child;
    EXPECT_EQ(child.InitV(&parent, 9, Json::Value()), 1);
    EXPECT_EQ(child.DataId(), 9u);
    EXPECT_EQ(child.controller_.lock(), c);
}

// A driver whose Init adds its own work, to see that InitV goes through the
// virtual table.
class CountingInitDevice : public TestVDevice {
  public:
    // The base Init must still run, as it stores the controller and the id. The result 77 differs
    // from the base's 1, so a test can tell whose result InitV hands back.
    int Init(std::weak_ptr<TQRController> controller, unsigned int dataId,
             const Json::Value& config) override {
        ++init_calls;
        TQRVDevice::Init(controller, dataId, config);
        return 77;
    }
    int init_calls = 0;
};

TEST(BaseDevice, InitVRunsDerivedInitAndReturnsItsResult) {
    auto c = MakeController();
    TestVDevice parent;
    parent.Init(c, 1, Json::Value());
    CountingInitDevice child;
    EXPECT_EQ(child.InitV(&parent, 12, Json::Value()), 77);
    EXPECT_EQ(child.init_calls, 1);
    EXPECT_EQ(child.DataId(), 12u);
}

// InitV checks the parent's controller before it calls Init, so a driver's own work in Init does
// not run when there is nothing to connect to.
TEST(BaseDevice, InitVWithNeverSetParentDoesNotCallInit) {
    TestVDevice parent;
    CountingInitDevice child;
    EXPECT_EQ(child.InitV(&parent, 12, Json::Value()), 0);
    EXPECT_EQ(child.init_calls, 0);
}

TEST(BaseDevice, InitVAfterParentControllerGoneChangesNothing) {
    auto c = MakeController();
    auto other = MakeController();
    TestVDevice parent;
    parent.Init(c, 1, Json::Value());
    TestVDevice child;
    child.Init(other, 4, Json::Value());
    // c is the sole owner, so this destroys the controller and the parent's reference expires. The
    // child's earlier controller and id 4 must survive the failed InitV.
    c.reset();
    EXPECT_EQ(child.InitV(&parent, 9, Json::Value()), 0);
    EXPECT_EQ(child.DataId(), 4u);
    EXPECT_EQ(child.controller_.lock(), other);
}

TEST(BaseDevice, ForwardersPassArgumentsAndResultsUnchanged) {
    auto c = MakeController();
    TestVDevice dev;
    // The id 17 goes along with SendSP and SendDelayData; the other calls below reach the
    // controller without it.
    dev.Init(c, 17, Json::Value());
    const unsigned char bytes[] = {1, 2, 3};

    // -1 and 0 are also fallback values, so 5 is the round that shows a result really coming from
    // the controller.
    for (int result : {-1, 0, 5}) {
        EXPECT_CALL(*c, SendSP(17u, 3, bytes, 3u, true)).WillOnce(Return(result));
        EXPECT_EQ(dev.SendSP(3, bytes, 3, true), result);
        EXPECT_CALL(*c, SendDelayData(17u, 8)).WillOnce(Return(result));
        EXPECT_EQ(dev.SendDelayData(8), result);
        EXPECT_CALL(*c, SendDoData(2, 'z')).WillOnce(Return(result));
        EXPECT_EQ(dev.SendDoData(2, 'z'), result);
        EXPECT_CALL(*c, ReadDi(4)).WillOnce(Return(result));
        EXPECT_EQ(dev.ReadDi(4), result);
        EXPECT_CALL(*c, ReadAi(5)).WillOnce(Return(result));
        EXPECT_EQ(dev.ReadAi(5), result);
        EXPECT_CALL(*c, Get_SP_Value(6u, std::string("key"))).WillOnce(Return(result));
        EXPECT_EQ(dev.Get_SP_Value(6, "key"), result);
        // This overload is matched by the buffer's address, the string overload below by content.
        // The differing last arguments, 60 and 61, show up a mix-up of the two.
        EXPECT_CALL(*c, SaveCache("k", reinterpret_cast<const char*>(bytes), 3u, 60u))
            .WillOnce(Return(result));
        EXPECT_EQ(dev.SaveCache("k", reinterpret_cast<const char*>(bytes), 3, 60), result);
        EXPECT_CALL(*c, SaveCache("k", std::string("v"), 61u)).WillOnce(Return(result));
        EXPECT_EQ(dev.SaveCache("k", std::string("v"), 61), result);
    }
}

TEST(BaseDevice, CacheGettersFillCallersVariable) {
    auto c = MakeController();
    TestVDevice dev;
    dev.Init(c, 1, Json::Value());
    // The lambda writes through the reference it receives, so the checks below hold only if the
    // caller's own variable is passed on, not a copy.
    EXPECT_CALL(*c, GetCacheValue("k", _)).WillOnce([](const std::string&, std::string& v) {
        v = "filled";
        return 1;
    });
    EXPECT_CALL(*c, GetCacheInt("n", _)).WillOnce([](const std::string&, int& v) {
        v = 99;
        return 1;
    });
    std::string text;
    int number = 0;
    EXPECT_EQ(dev.GetCacheValue("k", text), 1);
    EXPECT_EQ(dev.GetCacheInt("n", number), 1);
    EXPECT_EQ(text, "filled");
    EXPECT_EQ(number, 99);
}

TEST(BaseDevice, SendSPStampsActivityEvenWithoutController) {
    // The .700 shows that the stamp is cut to whole seconds: it must read 10:00:00.
    TestClock clock(TestClock::Time("2026-03-01 10:00:00.700"));
    TestVDevice dev;
    EXPECT_EQ(dev.SendSP(1, nullptr, 0, false), 0);
    EXPECT_EQ(dev.last_send_time_, TestClock::Time("2026-03-01 10:00:00"));
}

TEST(BaseDevice, SendSPPassesEmptyBufferOn) {
    auto c = MakeController();
    TestVDevice dev;
    dev.Init(c, 3, Json::Value());
    const unsigned char* p = reinterpret_cast<const unsigned char*>("x");
    // Length 0 is not filtered out by the device: the controller still sees the call, and its 2
    // comes back.
    EXPECT_CALL(*c, SendSP(3u, 0, p, 0u, false)).WillOnce(Return(2));
    EXPECT_EQ(dev.SendSP(0, p, 0, false), 2);
}

TEST(BaseDevice, ControllerExceptionPassesThroughAndReleasesLock) {
    auto c = MakeController();
    TestVDevice dev;
    dev.Init(c, 3, Json::Value());
    EXPECT_CALL(*c, ReadAi(1)).WillOnce([](int) -> int { throw std::runtime_error("boom"); });
    EXPECT_THROW(dev.ReadAi(1), std::runtime_error);
    // A locked reference that outlived the exception would make this 2.
    EXPECT_EQ(c.use_count(), 1);
}

TEST(BaseDevice, ExpiredControllerGivesFailureValues) {
    auto c = MakeController();
    TestVDevice dev;
    dev.Init(c, 3, Json::Value());
    // From here lock() yields null, and the results match those of a device that was never
    // initialised.
    c.reset();
    EXPECT_EQ(dev.ReadDi(1), -1);
    EXPECT_EQ(dev.ReadAi(1), 0);
    EXPECT_EQ(dev.SendDoData(1, 1), 0);
}

TEST(BaseDevice, DeviceNeverKeepsControllerAlive) {
    auto c = MakeController();
    TestVDevice dev;
    dev.Init(c, 3, Json::Value());
    EXPECT_CALL(*c, ReadAi(1)).WillOnce(Return(1));
    dev.ReadAi(1);
    // The one owner is the test itself: neither Init nor the finished ReadAi has left a second
    // reference.
    EXPECT_EQ(c.use_count(), 1);
}

TEST(BaseDevice, InfoLogFormatsThroughControllerAndIsSilentWithout) {
    TestVDevice lonely;
    lonely.InfoLog("x {} y", 1u);  // no controller: nothing happens

    auto c = MakeController();
    TestVDevice dev;
    dev.Init(c, 3, Json::Value());
    // Values of type unsigned char are written as numbers, 0x40 as 64 and 0xFF as 255, not as
    // characters. The last {} has no argument left and stays in the text instead of raising an
    // error.
    EXPECT_CALL(*c, LogLine("id:7 a:64 b:255 {}"));
    dev.InfoLog("id:{} a:{} b:{} {}", 7u, static_cast<unsigned char>(0x40),
                static_cast<unsigned char>(0xFF));
}

// The log hook is part of the controller's public face: a host holding any
// TQRController can hand it a line, and the override sees it.
TEST(BaseDevice, LogHookIsReachableThroughTheControllerInterface) {
    auto c = MakeController();
    EXPECT_CALL(*c, LogLine("from the host"));
    TQRController& host = *c;
    host.LogLine("from the host");
}

}  // namespace
