// The threshold-rule queue (a de-duplication hit, a changed rule, the batch
// hand-over in Reset) and the analog report check on its usual, quiet path.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <json/json.h>

#include <TQRDevice/TQRVDevice.h>

#include "BenchSupport.h"
#include "CycleKit.h"

namespace {

using tqr::bench::AllocReport;
using tqr::bench::QuietStdout;
using tqr::cycle::WireController;

class RuleDevice : public TQRVDevice {
  public:
    int LoadFromCacheData(const char*, unsigned int) override { return 0; }

    using TQRVDevice::alarm_levels_;
    using TQRVDevice::ao_report_settings_;
    using TQRVDevice::ruleValueVec;
};

struct RuleRig {
    RuleRig() : controller(std::make_shared<WireController>()) {
        device.Init(controller, 9, Json::Value());
    }
    std::shared_ptr<WireController> controller;
    RuleDevice device;
};

// Twelve characters, as the signals with limits have.
const std::string kSignal = "101010010010";
const std::string kDesc = "电压";
const std::string kDetail = "过压";

// A changed rule is queued; the queue is emptied every so many rules, as a
// round end would, so that it keeps its capacity and does not grow without
// end. Emptying is part of a rule's cost anyway.
constexpr std::size_t kRoundRules = 1024;

void BM_AnalogUnchanged(benchmark::State& state) {
    RuleRig rig;
    const float value = 230.5f;
    rig.device.CheckThreshold(kSignal, kDesc, value, 1);
    {
        AllocReport allocs(state);
        for (auto _ : state) rig.device.CheckThreshold(kSignal, kDesc, value, 1);
    }
    if (rig.device.ruleValueVec.size() != 1) state.SkipWithError("an unchanged rule was queued");
}
BENCHMARK(BM_AnalogUnchanged)->Name("rules/analog_unchanged");

void BM_AnalogChanged(benchmark::State& state) {
    RuleRig rig;
    rig.device.ruleValueVec.reserve(kRoundRules);
    const float values[2] = {230.5f, 231.0f};
    // The key's first appearance adds it to the memory; that is set-up.
    rig.device.CheckThreshold(kSignal, kDesc, values[1], 1);
    rig.device.ruleValueVec.clear();
    std::size_t i = 0;
    {
        AllocReport allocs(state);
        for (auto _ : state) {
            rig.device.CheckThreshold(kSignal, kDesc, values[i++ & 1], 1);
            if (rig.device.ruleValueVec.size() == kRoundRules) rig.device.ruleValueVec.clear();
        }
    }
    if (rig.device.ruleValueVec.size() !=
        static_cast<std::size_t>(state.iterations()) % kRoundRules)
        state.SkipWithError("a changed rule was not queued");
}
BENCHMARK(BM_AnalogChanged)->Name("rules/analog_changed");

// Boolean rules carry a longer key: level, signal id and alarm id.
void BM_BoolUnchanged(benchmark::State& state) {
    RuleRig rig;
    rig.device.CheckThresholdBool(2, kSignal, kSignal, kDetail, kDesc, true, 1);
    {
        AllocReport allocs(state);
        for (auto _ : state)
            rig.device.CheckThresholdBool(2, kSignal, kSignal, kDetail, kDesc, true, 1);
    }
    if (rig.device.ruleValueVec.size() != 1) state.SkipWithError("an unchanged rule was queued");
}
BENCHMARK(BM_BoolUnchanged)->Name("rules/bool_unchanged");

void BM_BoolChanged(benchmark::State& state) {
    RuleRig rig;
    rig.device.ruleValueVec.reserve(kRoundRules);
    bool alarm = false;
    rig.device.CheckThresholdBool(2, kSignal, kSignal, kDetail, kDesc, alarm, 1);
    rig.device.ruleValueVec.clear();
    {
        AllocReport allocs(state);
        for (auto _ : state) {
            alarm = !alarm;
            rig.device.CheckThresholdBool(2, kSignal, kSignal, kDetail, kDesc, alarm, 1);
            if (rig.device.ruleValueVec.size() == kRoundRules) rig.device.ruleValueVec.clear();
        }
    }
    if (rig.device.ruleValueVec.size() !=
        static_cast<std::size_t>(state.iterations()) % kRoundRules)
        state.SkipWithError("a changed rule was not queued");
}
BENCHMARK(BM_BoolChanged)->Name("rules/bool_changed");

// Reset hands a round's rules to the controller and empties the queue. The
// second argument is the number of the five status signals that have an
// alarm level, each adding a clock reading, a log line and a boolean rule.
void BM_Reset(benchmark::State& state) {
    static const char* const kStatusIds[] = {"121230280010", "120200570010", "120800010010",
                                             "121100330010", "120910010010"};
    RuleRig rig;
    const std::size_t queued = static_cast<std::size_t>(state.range(0));
    const int levels = static_cast<int>(state.range(1));
    for (int i = 0; i < levels && i < 5; ++i) rig.device.alarm_levels_[kStatusIds[i]] = 1;

    std::vector<rule_value> round(queued);
    for (std::size_t i = 0; i < queued; ++i) {
        char id[32];
        std::snprintf(id, sizeof(id), "1010%08zu", i);
        round[i].type = 0;
        round[i].signal_id = id;
        round[i].desc = kDesc;
        round[i].value = static_cast<float>(i);
        round[i].index = 1;
    }
    std::uint64_t handed_over = 0;
    {
        // Reset logs its lines on standard output.
        QuietStdout quiet;
        // Warm-up: the status rules are queued once, then de-duplicated.
        rig.device.ruleValueVec = round;
        rig.device.Reset();
        handed_over = rig.controller->rules_received;

        AllocReport allocs(state);
        for (auto _ : state) {
            allocs.Pause();
            state.PauseTiming();
            // The queue kept its capacity, and the texts are short, so the
            // refill allocates nothing either way.
            rig.device.ruleValueVec = round;
            state.ResumeTiming();
            allocs.Resume();
            rig.device.Reset();
        }
    }
    const std::uint64_t expected = static_cast<std::uint64_t>(state.iterations()) * queued;
    if (rig.controller->rules_received - handed_over != expected ||
        !rig.device.ruleValueVec.empty()) {
        state.SkipWithError("Reset did not hand over the queue");
        return;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(expected));
}
BENCHMARK(BM_Reset)
    ->Name("rules/reset")
    ->ArgNames({"queued", "status_levels"})
    ->Args({1000, 0})
    ->Args({1000, 5});

// All three criteria on and none met: the path nearly every poll takes.
void BM_CheckAOReportQuiet(benchmark::State& state) {
    RuleRig rig;
    TQRVDevice::BAOSetting& s = rig.device.ao_report_settings_[kSignal];
    s.threshold_enabled = true;
    s.threshold = 5.0f;
    s.relative_enabled = true;
    s.relative_val = 10.0f;
    s.interval_enabled = true;
    s.interval_time = 60.0f;
    s.last_report_value = 230.0f;
    s.last_report_time = static_cast<std::uint32_t>(std::time(nullptr));
    int reported = 0;
    {
        AllocReport allocs(state);
        for (auto _ : state) {
            const int r = rig.device.CheckAOReport(kSignal, 231.0f);
            reported += r;
            benchmark::DoNotOptimize(r);
        }
    }
    if (reported != 0) state.SkipWithError("a value within the criteria was reported");
}
BENCHMARK(BM_CheckAOReportQuiet)->Name("report/check_ao_not_reported");

}  // namespace
