// A polling cycle of either serial protocol must not allocate: on the target
// a controller runs these many times a second for every device on its lines.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <json/json.h>

#include <TQRDevice/TQRVDevice.h>

#include "AllocCounter.h"
#include "CycleKit.h"

namespace {

using tqr::alloc::Counts;
using tqr::alloc::Meter;
namespace cycle = tqr::cycle;

// Under AddressSanitizer the replacement may lose to the sanitizer's own
// operator new; then there is nothing to count with.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// Keeps the compiler from dropping a new/delete pair it can see through.
void* volatile g_sink = nullptr;

bool CounterWorks() {
    Meter meter;
    auto p = std::make_unique<std::uint64_t>(1);
    g_sink = p.get();
    p.reset();
    return meter.Total().allocations == 1 && meter.Total().deallocations == 1;
}

// Every test here needs a working counter; a zero from a dead one would pass
// anything.
class CountedTest : public testing::Test {
  protected:
    void SetUp() override {
        if (CounterWorks()) return;
        if (kAddressSanitizer) {
            GTEST_SKIP() << "the allocation counter's operator new is shadowed by "
                            "AddressSanitizer's in this build; the zero-allocation check runs in "
                            "the normal build";
        }
        FAIL() << "the replaced operator new does not count: is AllocCounter.cpp linked in?";
    }
};

std::string Describe(const Counts& c) {
    return std::to_string(c.allocations) + " allocation(s) of " + std::to_string(c.bytes) +
           " byte(s), " + std::to_string(c.deallocations) + " release(s)";
}

// The counter itself, so that a zero below means something.
using AllocCounter = CountedTest;

TEST_F(AllocCounter, CountsEveryForm) {
    Meter meter;
    {
        auto one = std::make_unique<std::uint32_t>(5);
        g_sink = one.get();
        std::vector<std::uint8_t> block(300);
        g_sink = block.data();
        struct alignas(64) Wide {
            std::uint8_t b[64];
        };
        auto wide = std::make_unique<Wide>();
        g_sink = wide.get();
        auto* raw = new (std::nothrow) std::uint16_t[9];
        g_sink = raw;
        delete[] raw;
    }
    const Counts c = meter.Total();
    EXPECT_EQ(c.allocations, 4u) << Describe(c);
    EXPECT_EQ(c.deallocations, 4u) << Describe(c);
    EXPECT_GE(c.bytes, 4u + 300u + 64u + 18u) << Describe(c);
}

TEST_F(AllocCounter, LeavesOutPausedStretches) {
    Meter meter;
    meter.Pause();
    auto hidden = std::make_unique<int>(1);
    g_sink = hidden.get();
    meter.Resume();
    auto seen = std::make_unique<int>(2);
    g_sink = seen.get();
    EXPECT_EQ(meter.Total().allocations, 1u);
}

struct ModbusCase {
    const char* name;
    int registers;      // 10 registers: a 25-byte reply; 125: 255 bytes
    std::size_t chunk;  // 0: the reply in one chunk
};

std::ostream& operator<<(std::ostream& os, const ModbusCase& c) {
    return os << c.name;
}

class ModbusCycleAlloc : public CountedTest, public testing::WithParamInterface<ModbusCase> {};

TEST_P(ModbusCycleAlloc, AllocatesNothingAfterWarmUp) {
    const ModbusCase& c = GetParam();
    cycle::Rig<cycle::ModbusDriver> rig;
    std::vector<std::uint8_t> reply = cycle::ReadRegistersReply(c.registers);
    ASSERT_EQ(reply.size(), static_cast<std::size_t>(5 + 2 * c.registers));

    // The first cycle may set up what lasts (stdio, the clock's time zone).
    ASSERT_TRUE(cycle::ModbusCycle(rig.device, c.registers, reply.data(), reply.size(), c.chunk));

    Meter meter;
    const bool handled =
        cycle::ModbusCycle(rig.device, c.registers, reply.data(), reply.size(), c.chunk);
    const Counts used = meter.Total();

    // The cycle must really have run, or a zero proves nothing.
    ASSERT_TRUE(handled);
    EXPECT_EQ(rig.device.errors, 0u);
    EXPECT_EQ(rig.device.register_sum, cycle::RegisterSum(c.registers));
    EXPECT_EQ(rig.controller->sent_length, 8u);
    EXPECT_EQ(used.allocations, 0u) << Describe(used);
}

INSTANTIATE_TEST_SUITE_P(Replies, ModbusCycleAlloc,
                         testing::Values(ModbusCase{"reply25_one_chunk", 10, 0},
                                         ModbusCase{"reply25_byte_by_byte", 10, 1},
                                         ModbusCase{"reply255_one_chunk", 125, 0},
                                         ModbusCase{"reply255_byte_by_byte", 125, 1}),
                         [](const testing::TestParamInfo<ModbusCase>& i) {
                             return std::string(i.param.name);
                         });

struct PowerCase {
    const char* name;
    int info_bytes;
    std::size_t chunk;  // 0: the reply in one chunk
};

std::ostream& operator<<(std::ostream& os, const PowerCase& c) {
    return os << c.name;
}

class PowerCycleAlloc : public CountedTest, public testing::WithParamInterface<PowerCase> {};

TEST_P(PowerCycleAlloc, AllocatesNothingAfterWarmUp) {
    const PowerCase& c = GetParam();
    cycle::Rig<cycle::PMBusDriver> rig;
    std::vector<std::uint8_t> reply = cycle::PowerReply(c.info_bytes);
    ASSERT_EQ(reply.size(), 18u + 2u * c.info_bytes);
    const unsigned expected = static_cast<unsigned>(c.info_bytes);

    ASSERT_TRUE(cycle::PowerCycle(rig.device, reply.data(), reply.size(), c.chunk, expected));

    Meter meter;
    const bool handled =
        cycle::PowerCycle(rig.device, reply.data(), reply.size(), c.chunk, expected);
    const Counts used = meter.Total();

    ASSERT_TRUE(handled);
    EXPECT_EQ(rig.device.errors, 0u);
    EXPECT_EQ(rig.device.info_sum, cycle::InfoSum(c.info_bytes));
    EXPECT_EQ(rig.controller->sent_length, 20u);
    EXPECT_EQ(used.allocations, 0u) << Describe(used);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Replies, PowerCycleAlloc,
                         testing::Values(PowerCase{"one_chunk",         100, 0},
                                         PowerCase{"chunks_of_1",       100, 1},
                                         PowerCase{"chunks_of_16",      100, 16},
                                         PowerCase{"info250_one_chunk", 250, 0}),
                         [](const testing::TestParamInfo<PowerCase>& i) {
                             return std::string(i.param.name);
                         });
// clang-format on

// The rule queue runs for every signal of every device each round.
class RuleDevice : public TQRVDevice {
  public:
    int LoadFromCacheData(const char*, unsigned int) override { return 0; }

    using TQRVDevice::alarm_levels_;
    using TQRVDevice::ruleValueVec;
};

class RuleAlloc : public CountedTest {
  protected:
    RuleAlloc() : controller_(std::make_shared<cycle::WireController>()) {
        device_.Init(controller_, 9, Json::Value());
    }

    std::shared_ptr<cycle::WireController> controller_;
    RuleDevice device_;
};

TEST_F(RuleAlloc, UnchangedRulesAllocateNothing) {
    // Ids as long as real ones: the boolean key is far beyond a string's
    // inline capacity.
    const std::string signal = "101010010010";
    const std::string alarm = "101010010010";
    const std::string detail = "a detail text longer than any inline string buffer";
    const std::string desc = "a description longer than any inline string buffer";
    device_.CheckThreshold(signal, desc, 230.5f, 1);
    device_.CheckThresholdBool(2, signal, alarm, detail, desc, true, 7);
    ASSERT_EQ(device_.ruleValueVec.size(), 2u);

    Meter meter;
    for (int i = 0; i < 10; ++i) {
        device_.CheckThreshold(signal, desc, 230.5f, 1);
        device_.CheckThresholdBool(2, signal, alarm, detail, desc, true, 7);
    }
    const Counts used = meter.Total();
    EXPECT_EQ(device_.ruleValueVec.size(), 2u);
    EXPECT_EQ(used.allocations, 0u) << Describe(used);
}

TEST_F(RuleAlloc, RoundEndWithQueuedRulesAllocatesNothing) {
    std::vector<rule_value> round(1000);
    for (std::size_t i = 0; i < round.size(); ++i) {
        round[i].signal_id = "1010" + std::to_string(10000000 + i);
        round[i].value = static_cast<float>(i);
    }
    // Warm-up: stdio, the queue's capacity, the status levels looked up once.
    device_.ruleValueVec = round;
    device_.Reset();
    device_.alarm_levels_["121230280010"] = 1;
    device_.Reset();  // queues the status rule once; later rounds repeat it

    for (int levels : {0, 1}) {
        device_.alarm_levels_["121230280010"] = levels;
        device_.ruleValueVec = round;
        const std::uint64_t before = controller_->rules_received;
        Meter meter;
        device_.Reset();
        const Counts used = meter.Total();
        EXPECT_EQ(controller_->rules_received - before, 1000u) << "levels " << levels;
        EXPECT_TRUE(device_.ruleValueVec.empty());
        EXPECT_EQ(used.allocations, 0u) << "levels " << levels << ": " << Describe(used);
    }
}

}  // namespace
