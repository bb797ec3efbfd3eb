// The example's local web service, which receives the value reports.
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include <HttpTool.h>

#include "Console.h"
#include "WebService.h"

namespace {

using example::ValueReport;

// One row of the path table: the path given to the parser, whether it must be accepted, and the
// fields expected from an accepted one. For a refused path the last four fields are placeholders.
struct PathCase {
    const char* path;
    bool report;
    const char* kind;
    unsigned long data_id;
    const char* signal_id;
    const char* value;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so a failing row
// shows its path instead of raw bytes.
void PrintTo(const PathCase& c, std::ostream* os) {
    *os << c.path;
}

PathCase Refused(const char* path) {
    return PathCase{path, false, "", 0, "", ""};
}

class ReportPath : public ::testing::TestWithParam<PathCase> {};

// The table fixes the parser's limits: an "ai" path needs a non-empty value and a "di" path must
// have none. The id 4294967295 is taken, while 4294967296 and -1 are refused.
TEST_P(ReportPath, IsParsedOrRefused) {
    ValueReport r;
    ASSERT_EQ(example::ParseReportPath(GetParam().path, r), GetParam().report);
    // After a refusal the contents of r are left unchecked, so the placeholders from Refused are
    // not compared.
    if (!GetParam().report) return;
    EXPECT_EQ(r.kind, GetParam().kind);
    EXPECT_EQ(r.data_id, GetParam().data_id);
    EXPECT_EQ(r.signal_id, GetParam().signal_id);
    EXPECT_EQ(r.value, GetParam().value);
}

// clang-format off
const PathCase kPathCases[] = {
    {"/welcome/upload_ai/data_id/12/signal_id/AI001/value/3.25",     true, "ai", 12,           "AI001", "3.25"},
    {"/welcome/upload_di/data_id/4294967295/signal_id/D1",           true, "di", 4294967295ul, "D1",    ""},
    {"/welcome/upload_ai/data_id/1/signal_id/a%2Fb%20c/value/1e-05", true, "ai", 1,            "a/b c", "1e-05"},
    Refused("/welcome/upload_ai/data_id/1/signal_id/S"),
    Refused("/welcome/upload_ai/data_id/1/signal_id/S/value/"),
    Refused("/welcome/upload_di/data_id/1/signal_id/S/value/2"),
    Refused("/welcome/upload_di/data_id/4294967296/signal_id/S"),
    Refused("/welcome/upload_di/data_id/-1/signal_id/S"),
    Refused("/welcome/upload_di/data_id/1/signal_id/bad%2"),
    Refused("/welcome/upload_xx/data_id/1/signal_id/S"),
    Refused("welcome/upload_di/data_id/1/signal_id/S"),
    Refused("/"),
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Table, ReportPath, ::testing::ValuesIn(kPathCases));

TEST(WebService, KeepsReportsAndAnswersOtherPathsNotFound) {
    example::WebService web;
    std::string error;
    ASSERT_TRUE(web.Start(error)) << error;
    ASSERT_NE(web.Port(), 0);
    // The port is known once Start has succeeded, so the address has to be built here and not
    // earlier.
    const std::string base = "http://127.0.0.1:" + std::to_string(web.Port());

    HttpTool http;
    EXPECT_EQ(http.Get(base + "/welcome/upload_ai/data_id/7/signal_id/T1/value/21.5", ""), 0);
    EXPECT_EQ(http.Get(base + "/welcome/upload_di/data_id/7/signal_id/D1", ""), 0);
    // A path that is no report comes back as -1 and must not add an entry, hence the count of two
    // below.
    EXPECT_EQ(http.Get(base + "/index.html", ""), -1);

    const auto reports = web.TakeReports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(example::DescribeReport(reports[0]), "ai data_id=7 signal_id=T1 value=21.5");
    EXPECT_EQ(example::DescribeReport(reports[1]), "di data_id=7 signal_id=D1");
    // Taking the reports empties the list but does not lower the running count.
    EXPECT_EQ(web.Received(), 2u);
    EXPECT_TRUE(web.TakeReports().empty());
}

}  // namespace
