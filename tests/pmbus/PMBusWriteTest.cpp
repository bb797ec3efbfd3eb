/*
 * Checks the requests the protocol builds, the settings that shape them and the way they are sent.
 * The fixture's mock controller copies each frame, with its device id and parity, into vectors
 * that the tests compare with known text. InitWith connects the device to that controller and
 * applies the configuration, so it comes before a request that should be captured. The last test
 * feeds the captured requests back into the receiver and so ties both directions together.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "PMBusTestDriver.h"
#include "support/TestDevices.h"

using testing::_;
using testing::HasSubstr;
using testing::Return;

namespace {

// A device on a mock controller that records every frame it is asked to send.
class PMBusWrite : public testing::Test {
  protected:
    void SetUp() override {
        ON_CALL(*controller_, SendData(_, _, _, _))
            .WillByDefault(
                [this](unsigned id, const unsigned char* data, unsigned length, int parity) {
                    // Copied during the call, as the bytes belong to the sender.
                    sent_.emplace_back(reinterpret_cast<const char*>(data), length);
                    sent_ids_.push_back(id);
                    sent_parity_.push_back(parity);
                    return 1;
                });
    }

    // Kept apart from SetUp so that a test can choose its configuration and id, or look at the
    // device before Init.
    void InitWith(const Json::Value& config, unsigned int data_id = 7) {
        dev_.Init(controller_, data_id, config);
    }

    std::shared_ptr<testing::NiceMock<MockController>> controller_ = MakeController();
    TestPMBus dev_;
    std::vector<std::string> sent_;
    std::vector<unsigned> sent_ids_;
    std::vector<int> sent_parity_;
};

TEST_F(PMBusWrite, ConstructionDefaults) {
    EXPECT_EQ(dev_.ver_, 0x20);
    EXPECT_EQ(dev_.dev_addr_, 1);
    EXPECT_EQ(dev_.data_, dev_.frame_buf_);
    EXPECT_EQ(dev_.rx_len_, 0u);
    EXPECT_EQ(dev_.processing_, 0u);
    // ASSERT stops at the first wrong byte rather than reporting thousands.
    for (std::uint8_t b : dev_.recv_buf_) ASSERT_EQ(b, 0);
    for (std::uint8_t b : dev_.frame_buf_) ASSERT_EQ(b, 0);
}

struct WorkedFrame {
    const char* name;
    std::uint8_t cid1;
    std::uint8_t cid2;
    std::vector<std::uint8_t> info;
    const char* expected;  // without the final CR
};

class PMBusWorkedFrames : public PMBusWrite, public testing::WithParamInterface<WorkedFrame> {};

TEST_P(PMBusWorkedFrames, BuiltByteForByte) {
    const WorkedFrame& w = GetParam();
    InitWith(Json::Value());
    dev_.write_pmbus_cmd(w.cid1, w.cid2, w.info.empty() ? nullptr : w.info.data(),
                         static_cast<int>(w.info.size()));
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_EQ(sent_[0], std::string(w.expected) + "\r");
    // 18 is "~", eight digits for VER, ADR, CID1 and CID2, four for LENGTH, four for CHKSUM, and
    // CR; each INFO byte adds two.
    EXPECT_EQ(sent_[0].size(), 2 * w.info.size() + 18);
    EXPECT_EQ(sent_ids_[0], 7u);
}

// clang-format off
const WorkedFrame kWorkedFrames[] = {
    {"OneInfoByte",  0x40, 0x43, {0x00},       "~20014043E00200FD3B"},
    {"NoInfo",       0x40, 0x4F, {},           "~2001404F0000FD9F"},
    // The worked reply, built as if it were a request.
    {"TwoInfoBytes", 0x40, 0x00, {0x12, 0x34}, "~20014000C0041234FCD8"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Table, PMBusWorkedFrames, testing::ValuesIn(kWorkedFrames),
                         [](const testing::TestParamInfo<WorkedFrame>& i) {
                             return std::string(i.param.name);
                         });

TEST_F(PMBusWrite, LargestInfoFillsTheWholeFrameBuffer) {
    InitWith(Json::Value());
    // 2 * 503 + 18 = 1024, and one more byte would need 1026.
    const std::vector<std::uint8_t> info(503, 0xAB);
    dev_.write_pmbus_cmd(0x40, 0x43, info.data(), 503);
    ASSERT_EQ(sent_.size(), 1u);
    const std::string& f = sent_[0];
    ASSERT_EQ(f.size(), 1024u);
    // LENID 0x3EE: digits 3 + 14 + 14 = 31, LCHKSUM 1.
    EXPECT_EQ(f.substr(0, 13), "~2001404313EE");
    // The text lies between the "~" and the last five characters: 1024 - 6 = 1018.
    EXPECT_EQ(f.substr(1019, 4), Checksum(f.substr(1, 1018)));
    EXPECT_EQ(f.back(), '\r');
}

// A missing pointer, a zero count and a negative count lead to the same frame with LENGTH 0000.
TEST_F(PMBusWrite, NoInfoFrameWhateverSaysNoInfo) {
    InitWith(Json::Value());
    const unsigned char info[] = {1, 2, 3, 4, 5};
    dev_.write_pmbus_cmd(0x40, 0x4F);
    dev_.write_pmbus_cmd(0x40, 0x4F, info, 0);
    dev_.write_pmbus_cmd(0x40, 0x4F, nullptr, 5);
    dev_.write_pmbus_cmd(0x40, 0x4F, info, -3);
    // A null pointer carries no INFO, so its count cannot make the frame too long.
    dev_.write_pmbus_cmd(0x40, 0x4F, nullptr, 100000);
    ASSERT_EQ(sent_.size(), 5u);
    for (const std::string& f : sent_) EXPECT_EQ(f, "~2001404F0000FD9F\r");
}

TEST_F(PMBusWrite, TooMuchInfoSendsNothingAndPrintsOneLine) {
    InitWith(Json::Value());
    // Long enough for both counts below, so the limit is tested with real data behind the pointer.
    const std::vector<std::uint8_t> info(600, 0x11);
    // 504 is the first count that does not fit; 600 lies well beyond it.
    for (int n : {504, 600}) {
        testing::internal::CaptureStdout();
        dev_.write_pmbus_cmd(0x40, 0x43, info.data(), n);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_THAT(out, HasSubstr("PMBusProtocol"));
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    }
    EXPECT_TRUE(sent_.empty());
}

TEST_F(PMBusWrite, SendsThroughTheSerialBaseWithConfiguredParity) {
    Json::Value config;
    config["appSetting"]["parity"] = 2;
    InitWith(config, 21);
    dev_.write_pmbus_cmd(0x40, 0x4F);
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_EQ(sent_ids_[0], 21u);
    EXPECT_EQ(sent_parity_[0], 2);
    // A driver's SendData override is not taken.
    EXPECT_EQ(dev_.own_send_calls, 0);
}

TEST(PMBusWriteNoController, SendsNothingAndDoesNotFail) {
    TestPMBus dev;
    dev.write_pmbus_cmd(0x40, 0x4F);
    EXPECT_EQ(dev.own_send_calls, 0);
}

struct VersionCase {
    const char* name;
    const char* config;  // JSON
    const char* prefix;  // "~", VER, ADR
};

class PMBusVersion : public PMBusWrite, public testing::WithParamInterface<VersionCase> {};

TEST_P(PMBusVersion, SetsVerOfEveryRequest) {
    Json::Value config;
    // Parsing real JSON keeps the difference between 33 and "33", which the table relies on.
    ASSERT_TRUE(Json::Reader().parse(GetParam().config, config));
    InitWith(config);
    dev_.write_pmbus_cmd(0x40, 0x4F);
    // A second request with other commands shows that the version is kept and not used up by the
    // first.
    dev_.write_pmbus_cmd(0x41, 0x42);
    ASSERT_EQ(sent_.size(), 2u);
    // VER is the low byte of the number in hex: 289 is 0x121 and gives "21". Text is read as
    // decimal, so "33" also gives "21", while "0x21" gives "00".
    for (const std::string& f : sent_) EXPECT_EQ(f.substr(0, 5), GetParam().prefix);
}

// clang-format off
const VersionCase kVersionCases[] = {
    {"Decimal33",         R"({"appSetting":{"version":33}})",          "~2101"},
    {"Text33",            R"({"appSetting":{"version":"33"}})",        "~2101"},
    {"Decimal32",         R"({"appSetting":{"version":32}})",          "~2001"},
    {"HexTextIsZero",     R"({"appSetting":{"version":"0x21"}})",      "~0001"},
    {"LowEightBits",      R"({"appSetting":{"version":289}})",         "~2101"},
    {"NullKeepsDefault",  R"({"appSetting":{"version":null}})",        "~2001"},
    {"NoAppSetting",      R"({})",                                     "~2001"},
    {"AddressOnly",       R"({"appSetting":5})",                       "~2005"},
    {"AddressAndVersion", R"({"appSetting":{"addr":3,"version":16}})", "~1003"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Table, PMBusVersion, testing::ValuesIn(kVersionCases),
                         [](const testing::TestParamInfo<VersionCase>& i) {
                             return std::string(i.param.name);
                         });

TEST(PMBusInitSetting, VersionAsArrayThrows) {
    TestPMBus dev;
    Json::Value config;
    // append turns the value into an array, which jsoncpp refuses to convert to a number. The
    // exception leaves InitSetting with ver_ still at its default.
    config["appSetting"]["version"].append(1);
    EXPECT_THROW(dev.InitSetting(config), Json::LogicError);
    EXPECT_EQ(dev.ver_, 0x20);
}

TEST(PMBusInitSetting, AppliesBaseSettingsAndReturnsTheirResult) {
    TestPMBus dev;
    Json::Value config;
    config["appSetting"]["version"] = 33;
    config["appSetting"]["SaveInterval"] = "60";
    // The 1 is expected along with both effects: the version set here and the base class's save
    // interval, read from text.
    EXPECT_EQ(dev.InitSetting(config), 1);
    EXPECT_EQ(dev.ver_, 0x21);
    EXPECT_EQ(dev.save_interval_, 60);
}

TEST(PMBusInitSetting, InitAppliesBaseSettingsTwice) {
    auto c = MakeController();
    TestPMBus dev;
    Json::Value config;
    config["thresholdSetting"]["121230280010"]["BDelay"] = "5";
    // A single Init passes this setting on twice, so a change that applies it once, or a third
    // time, fails here.
    EXPECT_CALL(*c, SetAlarmBDelay(9u, std::string("121230280010"), 5.0f)).Times(2);
    EXPECT_EQ(dev.Init(c, 9, config), 1);
}

// Requests built for random commands and INFO come back through the
// receiver decoded to the same bytes.
TEST_F(PMBusWrite, RoundTripThroughProcess) {
    // The fixed seed repeats the same frames on each run, so the round number in a failure message
    // is enough to find the case again.
    std::mt19937 rng(20240611u);
    auto byte = [&] { return static_cast<std::uint8_t>(rng() & 0xFF); };
    InitWith(Json::Value());

    for (int round = 0; round < 600; ++round) {
        dev_.ver_ = byte();
        dev_.dev_addr_ = byte();
        const std::uint8_t cid1 = byte();
        // Sits where a reply has its RTN, so its value decides below which hook must run.
        const std::uint8_t cid2 = byte();
        // 0 to 503 bytes, up to the largest INFO a request can hold.
        std::vector<std::uint8_t> info(rng() % 504);
        for (std::uint8_t& b : info) b = byte();

        sent_.clear();
        dev_.write_pmbus_cmd(cid1, cid2, info.data(), static_cast<int>(info.size()));
        ASSERT_EQ(sent_.size(), 1u);
        const std::string frame = sent_[0];
        ASSERT_EQ(frame.size(), 2 * info.size() + 18);

        // Arrives in up to four chunks, split at random places.
        std::vector<std::size_t> cuts = {0, frame.size()};
        // Adds up to three cuts strictly inside the frame. Two equal cuts produce an empty chunk,
        // which the receiver has to ignore.
        for (unsigned n = rng() % 4; n > 0; --n) cuts.push_back(1 + rng() % (frame.size() - 1));
        std::sort(cuts.begin(), cuts.end());

        // Set again each round because a frame with an error RTN leaves it at 0.
        dev_.processing_ = 1;
        // The counters run on over the rounds, so only the differences are compared.
        const int data_before = dev_.data_calls;
        const int error_before = dev_.error_calls;
        bool result = false;
        // `result` is overwritten by each chunk; the one that completes the frame is what counts.
        for (std::size_t i = 0; i + 1 < cuts.size(); ++i)
            result = dev_.Feed(frame.substr(cuts[i], cuts[i + 1] - cuts[i]));
        EXPECT_TRUE(result);
        EXPECT_EQ(dev_.rx_len_, 0u);

        // The RTN values treated as errors are 1 to 6 and 0xE0 to 0xEF; 0, 7 and 0xF0 are outside
        // them.
        const bool error_rtn = (cid2 >= 1 && cid2 <= 6) || (cid2 >= 0xE0 && cid2 <= 0xEF);
        ASSERT_EQ(dev_.error_calls - error_before, error_rtn ? 1 : 0) << round;
        ASSERT_EQ(dev_.data_calls - data_before, error_rtn ? 0 : 1) << round;
        EXPECT_EQ(dev_.processing_, error_rtn ? 0u : 1u);

        // The decoded bytes are compared in both cases, as a frame with an error RTN is decoded
        // before it is rejected; the length alone is checked just for accepted ones.
        EXPECT_EQ(dev_.frame_buf_[0], dev_.ver_);
        EXPECT_EQ(dev_.frame_buf_[1], dev_.dev_addr_);
        EXPECT_EQ(dev_.frame_buf_[2], cid1);
        EXPECT_EQ(dev_.frame_buf_[3], cid2);
        if (!error_rtn) {
            EXPECT_EQ(dev_.DecodedLenid(), 2 * info.size());
        }
        ASSERT_TRUE(std::equal(info.begin(), info.end(), dev_.frame_buf_ + 6)) << round;
        // The last five characters are the four CHKSUM digits and the CR.
        const std::string chk = frame.substr(frame.size() - 5, 4);
        EXPECT_EQ(dev_.frame_buf_[6 + info.size()], std::stoi(chk.substr(0, 2), nullptr, 16));
        EXPECT_EQ(dev_.frame_buf_[7 + info.size()], std::stoi(chk.substr(2, 2), nullptr, 16));
    }
}

}  // namespace
