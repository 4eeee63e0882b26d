#pragma once
// Typed members of JSON taken from outside (the photo library's manifest, the
// capture configuration, host script lines): a member of the wrong type is
// refused with its key, what it must be and what it is, instead of a type error
// thrown from inside the JSON library halfway through the reading.

#include <string>
#include <vector>

#include "platform/json/zavJson.h"

namespace platform {

// The reason a member is refused: `where` (the place of the object, e.g.
// "assets[2]: ", or ""), the quoted key, "must be" what is expected, and the
// value it has, cut short.
std::string jsonMemberMismatch(const std::string& where, const std::string& key, const std::string& expected,
                               const Json& value);

// An optional member of `object`. Absent (or `object` not an object): `out` is
// left as it is and the answer is true. Of the right type: read into `out`. Of
// another type: false, with the reason in *error and `out` left as it is.
bool readJsonMember(const Json& object, const std::string& key, const std::string& where, std::string& out,
                    std::string* error);
bool readJsonMember(const Json& object, const std::string& key, const std::string& where, double& out,
                    std::string* error);
bool readJsonMember(const Json& object, const std::string& key, const std::string& where, bool& out,
                    std::string* error);
// An array whose every element is a string.
bool readJsonMember(const Json& object, const std::string& key, const std::string& where,
                    std::vector<std::string>& out, std::string* error);
// An array whose every element is a number.
bool readJsonMember(const Json& object, const std::string& key, const std::string& where, std::vector<double>& out,
                    std::string* error);

}  // namespace platform
