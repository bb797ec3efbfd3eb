#pragma once

#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <HttpTool.h>

#include "LoopbackServer.h"
#include "support/TestClock.h"
#include "support/TestDevices.h"

// A device whose reports go to a loopback server, with standard output
// captured. Every upload a test starts is waited for before the test ends,
// so no report thread outlives its test.
class ReportFixture : public testing::Test {
  protected:
    ReportFixture()
        : connect_timeout_(HttpTool::DefaultConnectTimeout()),
          read_timeout_(HttpTool::DefaultReadTimeout()),
          saved_port_(web_port) {
        UseServer(LoopbackServer::Mode::kAnswer);
        dev_.data_id_ = 12;
    }

    ~ReportFixture() override {
        web_port = saved_port_;
        HttpTool::SetDefaultTimeouts(connect_timeout_, read_timeout_);
    }

    void TearDown() override {
        EXPECT_TRUE(capture_.buffer().WaitForCount(" done \n", started_, std::chrono::seconds(60)))
            << "uploads started: " << started_ << "\n"
            << capture_.Text();
    }

    // Only before the first report of a test.
    void UseServer(LoopbackServer::Mode mode) {
        server_ = std::make_unique<LoopbackServer>(mode);
        web_port = server_->Port();
    }

    int Ai(const std::string& signal_id, float value) {
        const int r = dev_.CheckAOReport(signal_id, value);
        if (r == 1) ++started_;
        return r;
    }

    int Di(const std::string& signal_id) {
        const int r = dev_.CheckDIReport(signal_id);
        ++started_;
        return r;
    }

    // Criteria that report every first value: the interval since time 0.
    void ReportFirstValue(const std::string& signal_id) {
        auto& s = dev_.ao_report_settings_[signal_id];
        s.interval_enabled = true;
        s.interval_time = 1.0f;
    }

    std::string Base() const { return "http://127.0.0.1:" + std::to_string(server_->Port()); }

    std::chrono::milliseconds connect_timeout_;
    std::chrono::milliseconds read_timeout_;
    int saved_port_;
    std::unique_ptr<LoopbackServer> server_;
    CoutCapture capture_;
    TestClock clock_;
    TestVDevice dev_;
    std::size_t started_ = 0;
};
