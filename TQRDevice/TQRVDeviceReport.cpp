// Value reports: the analog report criteria and the detached HTTP uploads.
#include <TQRDevice/TQRVDevice.h>

#include <locale>
#include <sstream>
#include <string>

#include <boost/bind/bind.hpp>
#include <boost/thread/future.hpp>
#include <boost/thread/thread.hpp>

#include <HttpTool.h>
#include <TQRDevice/DeviceClock.h>
#include <TQRDevice/internal/OutputLine.h>

namespace {

// Signal ids come from configuration and drivers; any byte that means
// something in a URL must not change which path the web service is asked for.
std::string EncodePathSegment(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                                (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
                                c == '~';
        if (unreserved) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

void BeginUrl(std::ostringstream& url, const char* kind, unsigned int data_id,
              const std::string& signal_id) {
    // The host's locale must not group the digits of the port or the id.
    url.imbue(std::locale::classic());
    url << "http://127.0.0.1:" << web_port << "/welcome/" << kind << "/data_id/" << data_id
        << "/signal_id/" << EncodePathSegment(signal_id);
}

// One line in one write, so that concurrent uploads do not split each other's
// lines.
void PrintLine(const std::string& url, const char* tag) {
    tqr::out::Write(url + tag + '\n');
}

void Send(const std::string& url) {
    PrintLine(url, " start ");
    HttpTool http;
    http.Get(url, std::string());
    PrintLine(url, " done ");
}

int UploadDiReport(unsigned int data_id, const std::string& signal_id) {
    std::ostringstream url;
    BeginUrl(url, "upload_di", data_id, signal_id);
    Send(url.str());
    return 0;
}

int UploadAiReport(unsigned int data_id, const std::string& signal_id, float value) {
    std::ostringstream url;
    BeginUrl(url, "upload_ai", data_id, signal_id);
    url << "/value/" << value;
    Send(url.str());
    return 0;
}

// Starts the upload on a thread of its own. Dropping the future returned by
// boost::async does not wait for the task (the thread is detached inside), so
// the caller never waits for the network.
template <typename Task>
void StartUpload(Task task) {
    boost::async(boost::launch::async, task);
}

}  // namespace

int TQRVDevice::CheckAOReport(const std::string& signal_id, float value) {
    BAOSetting& s = ao_report_settings_[signal_id];
    bool report = false;

    // Single precision throughout, strict comparisons: a value on a bound is
    // not reported, and a NaN meets neither bound.
    if (s.threshold_enabled) {
        if (s.last_report_value + s.threshold < value) {
            report = true;
        } else if (s.last_report_value - s.threshold > value) {
            report = true;
        }
    }
    if (s.relative_enabled) {
        const float upper = s.last_report_value * (s.relative_val + 100.0f) / 100.0f;
        if (upper < value) {
            report = true;
        } else {
            const float lower = s.last_report_value * (100.0f - s.relative_val) / 100.0f;
            if (lower > value) report = true;
        }
    }
    if (s.interval_enabled) {
        const float now = static_cast<float>(tqr::clock::SystemTime());
        const float last = static_cast<float>(s.last_report_time);
        if (now > last + s.interval_time * 60.0f) report = true;
    }
    if (!report) return 0;

    // Recorded only once the upload runs: when no thread can be started the
    // error leaves with the record as it was, so the next call reports again.
    const std::time_t reported_at = tqr::clock::SystemTime();
    StartUpload(boost::bind(&UploadAiReport, data_id_, signal_id, value));
    s.last_report_value = value;
    s.last_report_time = static_cast<std::uint32_t>(reported_at);
    return 1;
}

int TQRVDevice::CheckDIReport(const std::string& signal_id) {
    StartUpload(boost::bind(&UploadDiReport, data_id_, signal_id));
    return 1;
}
