#include "overlay/LayoutDocument.h"

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

using json = nlohmann::json;

namespace overlay {
namespace {

// Converts as the library's own get<float>() does (a boolean counts as 0 or 1, anything
// but a number raises its type error 302), except that a double past float's range,
// which the library would cast with undefined behaviour, raises out_of_range 406.
float ReadFloat(const json& value) {
    // Unsigned first: the library hands out its signed pointer for unsigned numbers too.
    if (const auto* whole = value.get_ptr<const json::number_unsigned_t*>())
        return static_cast<float>(*whole);
    if (const auto* integer = value.get_ptr<const json::number_integer_t*>())
        return static_cast<float>(*integer);
    if (const auto* flag = value.get_ptr<const json::boolean_t*>())
        return *flag ? 1.0f : 0.0f;
    if (const auto* number = value.get_ptr<const json::number_float_t*>()) {
        if (std::fabs(*number) > static_cast<double>(std::numeric_limits<float>::max()))
            throw json::out_of_range::create(406, "number overflow converting '" + value.dump() + "' to float",
                                             &value);
        return static_cast<float>(*number);
    }
    throw json::type_error::create(302, std::string("type must be number, but is ") + value.type_name(), &value);
}

}  // namespace

void ReadLayoutDocument(const std::string& body, LayoutNumbers& values) {
    const json document = json::parse(body);
    // The same refusal, word for word, as the library's value() lookup gives.
    if (!document.is_object())
        throw json::type_error::create(306, std::string("cannot use value() with ") + document.type_name(), &document);
    const json::object_t& members = document.get_ref<const json::object_t&>();
    for (std::size_t i = 0; i < kLayoutValueCount; ++i) {
        const auto member = members.find(kLayoutKeys[i]);
        if (member != members.end())
            values[i] = ReadFloat(member->second);
    }
}

}  // namespace overlay
