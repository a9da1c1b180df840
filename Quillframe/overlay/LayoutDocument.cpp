#include "overlay/LayoutDocument.h"

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

using json = nlohmann::json;

namespace overlay {
namespace {

// The library converts a double to float with a plain cast, which is undefined past
// float's range; such a value is refused before it gets there. Integers and booleans
// always fit, and anything else raises the library's own type error.
float ReadFloat(const json& value) {
    if (!value.is_number_float())
        return value.get<float>();
    const double number = value.get<double>();
    if (std::fabs(number) > static_cast<double>(std::numeric_limits<float>::max()))
        throw json::out_of_range::create(406, "number overflow converting '" + value.dump() + "' to float", &value);
    return static_cast<float>(number);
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
