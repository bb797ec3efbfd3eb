#include "SimulatedPort.h"

#include <algorithm>
#include <thread>

namespace example {

SimulatedPort::SimulatedPort(std::unique_ptr<Equipment> equipment)
    : equipment_(std::move(equipment)) {}

bool SimulatedPort::Open(const LineSettings&, std::string&) {
    open_ = true;
    return true;
}

void SimulatedPort::Close() {
    open_ = false;
    // Like a real line: what was not read before closing is gone.
    incoming_.clear();
}

bool SimulatedPort::Write(const unsigned char* data, std::size_t length, int, std::string& error) {
    if (!open_) {
        error = "port is not open";
        return false;
    }
    for (auto& chunk : equipment_->Receive(data, length)) incoming_.push_back(std::move(chunk));
    return true;
}

std::vector<unsigned char> SimulatedPort::Read(std::chrono::milliseconds timeout) {
    if (!open_ || incoming_.empty()) {
        // Nothing more will come: the equipment answers at once or never.
        std::this_thread::sleep_for(std::max(timeout, std::chrono::milliseconds(0)));
        return {};
    }
    std::vector<unsigned char> chunk = std::move(incoming_.front());
    incoming_.pop_front();
    return chunk;
}

std::string SimulatedPort::Describe() const {
    return equipment_->Describe();
}

}  // namespace example
