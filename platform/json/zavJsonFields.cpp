// Typed members of JSON taken from outside: each reader checks the member's type before converting it, and
// a mismatch becomes a reason naming the key, what it must be and what it is.

#include "platform/json/zavJsonFields.h"

#include <algorithm>

#include "platform/json/zavJsonLimits.h"

namespace platform {

namespace {

// The member under key, or null when there is none.
const Json* member(const Json& object, const std::string& key) {
    // A non-object gives null, so each reader treats it as an absent member and answers true.
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    // The pointer is into object and holds only as long as object lives unchanged.
    return it == object.end() ? nullptr : &*it;
}

bool refuse(const std::string& where, const std::string& key, const char* expected, const Json& value,
            std::string* error) {
    // With a null error only the false answer is given.
    if (error) *error = jsonMemberMismatch(where, key, expected, value);
    return false;
}

// Every element is checked with `is` before any is converted, and the result is built in a local
// vector. So out is replaced only when the whole array fits, and an empty array replaces it with
// an empty one. For example, [1,"a"] read as numbers leaves out untouched and quotes the whole
// array.
template <class Is, class Get, class T>
bool readArray(const Json& object, const std::string& key, const std::string& where, const char* expected, Is is,
               Get get, std::vector<T>& out, std::string* error) {
    const Json* v = member(object, key);
    if (!v) return true;
    // The is_array test comes first, so all_of never walks the members of an object or other
    // value.
    if (!v->is_array() || !std::all_of(v->begin(), v->end(), is)) return refuse(where, key, expected, *v, error);
    std::vector<T> values;
    values.reserve(v->size());
    for (const Json& e : *v) values.push_back(get(e));
    out = std::move(values);
    return true;
}

}  // namespace

std::string jsonMemberMismatch(const std::string& where, const std::string& key, const std::string& expected,
                               const Json& value) {
    // Example: where "assets[2]: ", key "name", value 5 gives: assets[2]: "name" must be a string,
    // got 5. The dumped value is cut to 80 bytes.
    return where + "\"" + key + "\" must be " + expected + ", got " + cutForMessage(value.dump(), 80);
}

bool readJsonMember(const Json& object, const std::string& key, const std::string& where, std::string& out,
                    std::string* error) {
    const Json* v = member(object, key);
    if (!v) return true;
    // The type is checked first because get_ref throws on any other type.
    if (!v->is_string()) return refuse(where, key, "a string", *v, error);
    out = v->get_ref<const std::string&>();
    return true;
}

bool readJsonMember(const Json& object, const std::string& key, const std::string& where, double& out,
                    std::string* error) {
    const Json* v = member(object, key);
    if (!v) return true;
    // Integers, signed or unsigned, pass too and are converted to double; above 2^53 they can lose
    // precision.
    if (!v->is_number()) return refuse(where, key, "a number", *v, error);
    out = v->get<double>();
    return true;
}

bool readJsonMember(const Json& object, const std::string& key, const std::string& where, bool& out,
                    std::string* error) {
    const Json* v = member(object, key);
    if (!v) return true;
    // Only true and false pass; 0, 1 and "true" are refused.
    if (!v->is_boolean()) return refuse(where, key, "true or false", *v, error);
    out = v->get<bool>();
    return true;
}

bool readJsonMember(const Json& object, const std::string& key, const std::string& where,
                    std::vector<std::string>& out, std::string* error) {
    return readArray(
        object, key, where, "an array of strings", [](const Json& e) { return e.is_string(); },
        [](const Json& e) { return e.get<std::string>(); }, out, error);
}

bool readJsonMember(const Json& object, const std::string& key, const std::string& where, std::vector<double>& out,
                    std::string* error) {
    return readArray(
        object, key, where, "an array of numbers", [](const Json& e) { return e.is_number(); },
        [](const Json& e) { return e.get<double>(); }, out, error);
}

}  // namespace platform
