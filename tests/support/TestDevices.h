/*
 * Makes the abstract device classes instantiable by supplying the cache-loading override they
 * need, and republishes protected state through using-declarations so tests can set it up and
 * inspect it directly. A test usually pairs one of these devices with the mock controller built at
 * the end.
 */
#pragma once

#include <memory>
#include <string>

#include <gmock/gmock.h>

#include <TQRDevice/TQRDevice.h>

#include "MockController.h"

// Concrete drivers over the abstract device classes, with every protected
// member reachable from tests.

class TestVDevice : public TQRVDevice {
  public:
    // The result is the size plus 1000, so 5 gives 1005 and an empty load still gives 1000, which
    // lets a test tell that the value came from this override. The data pointer is never read.
    int LoadFromCacheData(const char*, unsigned int size) override {
        last_load_size = size;
        return static_cast<int>(size) + 1000;
    }
    // The starting value means no load has happened yet, which keeps that case distinct from a
    // load of size 0.
    unsigned int last_load_size = 0xFFFFFFFFu;

    using TQRVDevice::alarm_levels_;
    using TQRVDevice::alarm_thresholds_;
    using TQRVDevice::ao_report_settings_;
    using TQRVDevice::ao_signal_ids_;
    using TQRVDevice::check_cache_;
    using TQRVDevice::check_cache_enabled_;
    using TQRVDevice::controller_;
    using TQRVDevice::data_id_;
    using TQRVDevice::device_type_;
    using TQRVDevice::force_history_save2_;
    using TQRVDevice::force_history_save_;
    using TQRVDevice::last_history_time_;
    using TQRVDevice::last_send_time_;
    using TQRVDevice::ruleValueVec;
    using TQRVDevice::save_interval_;
    using TQRVDevice::use_controller_db_;
};

class TestSPDevice : public TQRSPDevice {
  public:
    int LoadFromCacheData(const char*, unsigned int) override { return 0; }

    using TQRSPDevice::aux_byte_;
    using TQRSPDevice::baud_rate_;
    using TQRSPDevice::data_bits_;
    using TQRSPDevice::dev_addr_;
    using TQRSPDevice::parity_;
    using TQRSPDevice::port_external_;
    using TQRSPDevice::processing_;
    using TQRSPDevice::rx_buf_;
    using TQRSPDevice::rx_len_;
    using TQRSPDevice::stalled_;
    using TQRSPDevice::stop_bit_;
    using TQRVDevice::alarm_levels_;
    using TQRVDevice::ao_signal_ids_;
    using TQRVDevice::controller_;
    using TQRVDevice::data_id_;
    using TQRVDevice::last_send_time_;
    using TQRVDevice::ruleValueVec;
    using TQRVDevice::save_interval_;
};

// A controller mock owned by a shared_ptr, as the host owns its controller.
inline std::shared_ptr<testing::NiceMock<MockController>> MakeController() {
    // NiceMock silences warnings for calls without expectations. Expectations are verified when
    // the last shared_ptr goes, so a copy held elsewhere delays that check.
    return std::make_shared<testing::NiceMock<MockController>>();
}
