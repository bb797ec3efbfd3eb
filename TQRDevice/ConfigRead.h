#pragma once

#include <TQRDevice/Export.h>

#include <string>

#include <json/json.h>

// The one way configuration values are read: a key counts when it is present
// and not null; its value is read through asString() and converted with
// atoi, or atof narrowed to float. Type misuse raises Json::LogicError.
namespace tqr {
namespace config {

// The value of `key` in `object` when it is given, else nullptr. `object`
// must be an object or null (anything else raises Json::LogicError).
TQR_EXPORT const Json::Value* Find(const Json::Value& object, const char* key);
TQR_EXPORT bool Given(const Json::Value& object, const char* key);
// The value of `key` when it is given and is itself an object, else nullptr.
TQR_EXPORT const Json::Value* FindObject(const Json::Value& object, const char* key);

TQR_EXPORT std::string Text(const Json::Value& v);
// Text with leading and trailing white space removed (global locale).
TQR_EXPORT std::string TrimmedText(const Json::Value& v);
TQR_EXPORT int Int(const Json::Value& v);
TQR_EXPORT float Float(const Json::Value& v);

// atoi / atof-narrowed of a text already read. ToInt saturates at the
// limits of int, as atoi does on the 32-bit target, on every build.
TQR_EXPORT int ToInt(const std::string& text);
TQR_EXPORT float ToFloat(const std::string& text);
// atof of the text truncated toward zero to an int; beyond the range of int
// it saturates and "nan" gives 0, where a plain conversion is undefined.
TQR_EXPORT int ToTruncatedInt(const std::string& text);

}  // namespace config
}  // namespace tqr
