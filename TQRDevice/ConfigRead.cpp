#include <TQRDevice/ConfigRead.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <boost/algorithm/string/trim.hpp>

namespace tqr {
namespace config {

const Json::Value* Find(const Json::Value& object, const char* key) {
    const Json::Value* v = object.find(key, key + std::strlen(key));
    if (v == nullptr || v->isNull()) return nullptr;
    return v;
}

const Json::Value* FindObject(const Json::Value& object, const char* key) {
    const Json::Value* v = Find(object, key);
    return v != nullptr && v->isObject() ? v : nullptr;
}

bool Given(const Json::Value& object, const char* key) {
    return Find(object, key) != nullptr;
}

std::string Text(const Json::Value& v) {
    return v.asString();
}

std::string TrimmedText(const Json::Value& v) {
    std::string text = v.asString();
    boost::algorithm::trim(text);
    return text;
}

int ToInt(const std::string& text) {
    // atoi as the 32-bit target's C library gives it: a number beyond the
    // range of int saturates. A plain atoi wraps it on a 64-bit build (and the
    // C standard leaves it undefined), so "3000000000" would turn negative.
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

float ToFloat(const std::string& text) {
    return static_cast<float>(std::atof(text.c_str()));
}

int ToTruncatedInt(const std::string& text) {
    const double d = std::atof(text.c_str());
    if (std::isnan(d)) return 0;
    if (d >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (d <= static_cast<double>(INT_MIN)) return INT_MIN;
    return static_cast<int>(d);
}

int Int(const Json::Value& v) {
    return ToInt(Text(v));
}

float Float(const Json::Value& v) {
    return ToFloat(Text(v));
}

}  // namespace config
}  // namespace tqr
