#pragma once

#include <cstdint>
#include <string>

// One queued threshold or alarm rule, handed to the controller in batches.
struct rule_value {
    std::uint8_t type;      // 0 analog rule, 1 boolean rule
    std::string signal_id;  // the signal the rule belongs to
    std::string desc;       // caller's text (analog) or state description (boolean)
    float value;            // analog value, or 1.0/0.0 for an active/inactive alarm
    std::int32_t level;     // alarm level of a boolean rule; 0 for analog rules
    std::string alarm_id;   // boolean rule: id text following the signal id in the rule key
    std::string detail;     // boolean rule: extra text for the controller
    std::int32_t index;     // integer ending the rule key

    // Plain fields start at zero so that a record is never read uninitialised.
    rule_value() : type(0), value(0.0f), level(0), index(0) {}
};
