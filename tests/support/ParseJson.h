#pragma once

#include <string>

#include <gtest/gtest.h>
#include <json/json.h>

// Parses JSON text as the host's reader does, so that numbers get the value
// kinds the reader gives them (signed up to the 32-bit range, unsigned above).
inline Json::Value ParseJson(const std::string& text) {
    Json::Value root;
    Json::Reader reader;
    if (!reader.parse(text, root, true)) {
        ADD_FAILURE() << "bad JSON in test: " << text;
    }
    return root;
}
