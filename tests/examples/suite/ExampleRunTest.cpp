// tqr-example with the simulated equipment, as CI runs it.
#include <ostream>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ExampleProcess.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// One run of the shipped configuration shared by the checks below: the
// simulated values follow a fixed pattern, so every line is known.
class SimulatedRun : public ::testing::Test {
  protected:
    // The child runs once, before the first test of the suite, and the tests only read its result.
    // A test that needs other options has to start its own run, as the ExampleOptions tests do.
    static void SetUpTestSuite() {
        run_ = std::make_unique<ExampleRun>(RunExample({"--rounds", "4", "--interval", "10"}));
    }
    static void TearDownTestSuite() { run_.reset(); }
    static const std::string& Output() { return run_->output; }
    static std::string ControllerLines() { return WithoutWebLines(Output()); }
    // Static because googletest builds a new fixture object for each test, while the run has to
    // outlive them all.
    static std::unique_ptr<ExampleRun> run_;
};

std::unique_ptr<ExampleRun> SimulatedRun::run_;

TEST_F(SimulatedRun, EndsByItselfWithSuccess) {
    // A run that hit the time limit or died by a signal has exit_code -1 and fails here too; the
    // output is printed to show how far it got.
    EXPECT_EQ(run_->exit_code, 0) << Output();
}

TEST_F(SimulatedRun, LoadsBothDriversWithTheirLimits) {
    // The expected text spans two lines, so the web lines are taken out first: one arriving
    // between them would break the match. Checks of a single line can search the full output.
    EXPECT_THAT(ControllerLines(),
                HasSubstr("device meter: ModbusMeter, data_id 101, simulated Modbus "
                          "slave 1\n  Init -> 1\n"));
    EXPECT_THAT(Output(), HasSubstr("device psu: PowerSupply, data_id 102, simulated rectifier 1"));
    // "HLimit" of the temperature, its alarm code derived from the signal id.
    EXPECT_THAT(Output(), HasSubstr("limit 180100100001 upper 30 level 2 alarm 180200103001"));
    EXPECT_THAT(Output(), HasSubstr("limit 190100100001 lower 53.3 level 1 alarm 190200102001"));
    // The power-supply class applies the base settings twice during Init.
    EXPECT_THAT(Output(), HasSubstr("(8 limit and delay calls during Init)"));
    // Twice the 8 calls of the line before, because the settings are applied two times.
    EXPECT_THAT(Output(), HasSubstr("(16 limit and delay calls during Init)"));
}

TEST_F(SimulatedRun, ShowsTheDecodedValuesOfEveryRound) {
    // Each entry is one device's complete value line: six values for the meter, four for the power
    // supply. The search does not look at the order of the lines, only at their presence.
    for (const char* line : {
             "values temperature=24 C humidity=45.2 % voltage=230.1 V current=1.25 A "
             "door=closed smoke=clear",
             "values temperature=30.5 C humidity=44.1 % voltage=231 V current=1.38 A door=open "
             "smoke=clear",
             "values voltage=53.5 V current=12 A temperature=31 C state=normal",
             "values voltage=52.96 V current=14.1 A temperature=33.5 C state=under-voltage",
         }) {
        EXPECT_THAT(Output(), HasSubstr(line));
    }
}

TEST_F(SimulatedRun, HandsEachRoundsRulesOverInOneBatch) {
    // First round: every value is new, plus the communication-status rule.
    EXPECT_THAT(ControllerLines(), HasSubstr("lib| data_id:101 reset ruleValueVec size is :7\n"
                                             "    batch: 7 rules\n"
                                             "      analog 180100100001 = 24 (temperature)\n"));
    EXPECT_THAT(Output(), HasSubstr("      bool   121230280010 level 1 off (通信异常)\n"));
    // Later rounds carry only what changed.
    EXPECT_THAT(ControllerLines(), HasSubstr("    batch: 4 rules\n"
                                             "      analog 180100100001 = 30.5 (temperature)\n"));
    EXPECT_THAT(Output(), HasSubstr("      bool   180100200001 level 1 on  (door open)\n"));
    EXPECT_THAT(Output(), HasSubstr("      bool   190100200001 level 2 on  (rectifier "
                                    "under-voltage)\n"));
}

TEST_F(SimulatedRun, RaisesAndClearsAlarms) {
    // The temperature has two upper limits, 30 and 28, so 30.5 raises two alarms with different
    // codes. At 28.5 the alarm for 30 clears, but the value is still above 28, so no clearing of
    // 180200104001 is listed.
    for (const char* line : {
             "alarm raised 180100200001: door open (level 1)",
             "alarm raised 180200103001: temperature 30.5 above 30 (level 2)",
             "alarm raised 180200104001: temperature 30.5 above 28 (level 1)",
             "alarm cleared 180200103001: temperature 28.5",
             "alarm cleared 180100200001: door closed",
             "alarm raised 190200101001: voltage 52.96 below 53 (level 2)",
             "alarm raised 190100200001: rectifier under-voltage (level 2)",
         }) {
        EXPECT_THAT(Output(), HasSubstr(line));
    }
}

TEST_F(SimulatedRun, TheWebServiceReceivesTheReports) {
    // The newline at the end of each entry pins the whole value: "value=24" alone would also match
    // 24.5. The entries leave out the two leading spaces of the web lines, and their order is not
    // checked.
    for (const char* line : {
             "web: ai data_id=101 signal_id=180100100001 value=24\n",
             "web: ai data_id=101 signal_id=180100100001 value=30.5\n",
             "web: di data_id=101 signal_id=180100200001\n",
             "web: ai data_id=102 signal_id=190100100001 value=52.96\n",
         }) {
        EXPECT_THAT(Output(), HasSubstr(line));
    }
    // Voltage has only an interval criterion: reported once in four rounds.
    EXPECT_THAT(Output(), Not(HasSubstr("signal_id=180100100003 value=229.8")));
}

TEST_F(SimulatedRun, EndsWithTheSummary) {
    // Four rounds of two devices make the 8 device rounds. The leading newline demands that the
    // summary starts a line of its own. The totals depend on the simulated values and the shipped
    // limits, so a change to either has to be carried over here.
    EXPECT_THAT(Output(), HasSubstr("\nsummary: 4 rounds, 8 device rounds, 0 failed, 36 rules, "
                                    "6 alarms raised, 2 cleared, 26 reports received\n"));
    EXPECT_THAT(Output(), Not(HasSubstr("unfinished")));
}

TEST_F(SimulatedRun, LeavesTheUploadLinesOutByDefault) {
    // The counterpart of VerboseShowsTheUploadLines: the shared run was started without --verbose.
    EXPECT_THAT(Output(), Not(HasSubstr(" start \n")));
}

TEST(ExampleOptions, QuietHidesTheLibraryLinesButNotTheReports) {
    // One round is enough, since 24 is the temperature of the first round. The report must still
    // be there, which shows that --quiet filters the "lib|" lines and not the web lines.
    const ExampleRun run = RunExample({"--rounds", "1", "--interval", "0", "--quiet"});
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_THAT(run.output, Not(HasSubstr("lib|")));
    EXPECT_THAT(run.output, HasSubstr("web: ai data_id=101 signal_id=180100100001 value=24\n"));
}

TEST(ExampleOptions, VerboseShowsTheUploadLines) {
    const ExampleRun run = RunExample({"--rounds", "1", "--verbose"});
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_THAT(
        run.output,
        HasSubstr("/welcome/upload_ai/data_id/101/signal_id/180100100001/value/24 done \n"));
}

TEST(ExampleOptions, TraceShowsEveryFrame) {
    // --quiet is combined with --trace here, so the frames have to appear even when the library's
    // lines are hidden.
    const ExampleRun run = RunExample({"--rounds", "1", "--trace", "--quiet"});
    EXPECT_EQ(run.exit_code, 0) << run.output;
    // Read holding registers 0-3 of slave 1, then coils 0-1.
    EXPECT_THAT(run.output, HasSubstr("tx 01 03 00 00 00 04 44 09\n"));
    // The function code is 01 for coils, the start address 0 and the count 2; BD CB is the CRC,
    // sent low byte first as Modbus does.
    EXPECT_THAT(run.output, HasSubstr("tx 01 01 00 00 00 02 BD CB\n"));
    // The reply in its three chunks: header, data, CRC.
    EXPECT_THAT(WithoutWebLines(run.output),
                HasSubstr("rx 01 03 08\n    rx 00 F0 01 C4 08 FD 00 7D\n    rx C6 69\n"));
    // VER 0x21 (version 33), ADR 1, CID1 0x41, CID2 0x42, LENGTH E002, INFO
    // 01; the characters add up to 711, so CHKSUM is 0x10000 - 711.
    EXPECT_THAT(run.output, HasSubstr("tx ~21014142E00201FD39<CR>\n"));
}

struct BadArguments {
    std::vector<std::string> args;
    const char* message;
};

// googletest finds this overload through the namespace of the argument type, so it has to stay
// beside the struct. A failing case then shows its command line instead of raw bytes.
void PrintTo(const BadArguments& c, std::ostream* os) {
    for (const std::string& a : c.args) *os << a << ' ';
}

class ExampleArguments : public ::testing::TestWithParam<BadArguments> {};

TEST_P(ExampleArguments, AreRefusedBeforeAnythingRuns) {
    const ExampleRun run = RunExample(GetParam().args);
    // Status 2 means the arguments or the configuration were refused; a run whose rounds fail ends
    // with 1 instead.
    EXPECT_EQ(run.exit_code, 2) << run.output;
    EXPECT_THAT(run.output, HasSubstr(GetParam().message));
    EXPECT_THAT(run.output, HasSubstr("usage:"));
    // No round may have started: the refusal has to come before any device is polled.
    EXPECT_THAT(run.output, Not(HasSubstr("round 1")));
}

// The table covers a number just under the range (0), trailing characters after a number (3x), a
// negative and a too small time, an option at the end without its value, a device name with
// nothing after the "=", and an unknown option.
INSTANTIATE_TEST_SUITE_P(
    Table, ExampleArguments,
    ::testing::Values(BadArguments{{"--rounds", "0"}, "--rounds takes a number from 1 to 100000"},
                      BadArguments{{"--rounds", "3x"}, "not \"3x\""},
                      BadArguments{{"--interval", "-1"}, "--interval takes milliseconds"},
                      BadArguments{{"--timeout", "5"}, "--timeout takes milliseconds"},
                      BadArguments{{"--rounds"}, "--rounds needs a value"},
                      BadArguments{{"--serial", "meter="}, "--serial needs a path"},
                      BadArguments{{"--bogus"}, "unknown option --bogus"}));

TEST(ExampleOptions, SerialForAnUnknownDeviceIsRefused) {
    // The path exists, so the refusal can only come from the name before the "=".
    const ExampleRun run = RunExample({"--serial", "boiler=/dev/null"});
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_THAT(run.output, HasSubstr("--serial names no configured device: boiler"));
}

struct BadConfig {
    const char* name;
    const char* file;     // empty: the directory stays empty
    const char* content;  // of the file
    const char* message;
};

void PrintTo(const BadConfig& c, std::ostream* os) {
    *os << c.name;
}

class ExampleConfig : public ::testing::TestWithParam<BadConfig> {};

TEST_P(ExampleConfig, IsRefusedWithTheFileNamed) {
    TempDir dir;
    const BadConfig& c = GetParam();
    // This neighbour takes data_id 5, which the SameDataId case then repeats in b.json. The other
    // cases use 6 or no id, so that they do not meet the duplicate check.
    const std::string meter =
        R"({"name": "meter", "driver": "modbus-meter", "data_id": 5, "appSetting": 1})";
    dir.Write("a.json", meter);
    if (*c.file != '\0') dir.Write(c.file, c.content);
    const ExampleRun run = RunExample({"--config", dir.path()});
    EXPECT_EQ(run.exit_code, 2) << run.output;
    // The messages begin with "b.json: ", so the error has to be blamed on the second file and not
    // on a.json. For Broken nothing after that prefix is compared, which leaves the parser free in
    // its wording.
    EXPECT_THAT(run.output, HasSubstr(c.message));
}

// clang-format off
const BadConfig kBadConfigs[] = {
    {"Broken",        "b.json", "{\"name\": ",
     "b.json: "},
    {"NotAnObject",   "b.json", "[1]",
     "b.json: not a JSON object"},
    {"UnknownDriver", "b.json", R"({"name": "x", "driver": "boiler", "data_id": 6})",
     "b.json: unknown driver \"boiler\""},
    {"NoDataId",      "b.json", R"({"name": "x", "driver": "power-supply"})",
     "b.json: \"data_id\" must be a positive integer"},
    {"SameDataId",    "b.json", R"({"name": "x", "driver": "power-supply", "data_id": 5})",
     "b.json: name or data_id used twice"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Table, ExampleConfig, ::testing::ValuesIn(kBadConfigs),
                         [](const ::testing::TestParamInfo<BadConfig>& info) {
                             // The name becomes part of the test's name, so it has to be unique in
                             // the table and made of letters, digits or underscores.
                             return info.param.name;
                         });

TEST(ExampleConfigDir, WithoutConfigurationIsRefused) {
    TempDir dir;
    const ExampleRun run = RunExample({"--config", dir.path()});
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_THAT(run.output, HasSubstr("no *.json configuration in " + dir.path()));
}

}  // namespace
