// The layout document: any reply is read or refused with the JSON library's error, every
// number that reaches the overlay is a finite float, and a document read without an error
// gives exactly what the library's own conversion gives.

#include <cmath>
#include <cstddef>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "FuzzCheck.h"
#include "overlay/LayoutDocument.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    overlay::LayoutNumbers values;
    values.fill(1.0f);
    bool refused = false;
    try {
        overlay::ReadLayoutDocument(body, values);
    } catch (const nlohmann::json::exception&) {
        refused = true;  // logged as "Error parsing JSON data"; what was read before stays
    }
    for (float value : values)
        FUZZ_CHECK(std::isfinite(value));
    if (refused)
        return 0;
    // Every double here is within float's range, so the library's cast is defined.
    const nlohmann::json document = nlohmann::json::parse(body);
    for (std::size_t i = 0; i < values.size(); ++i)
        FUZZ_CHECK(values[i] == document.value(overlay::kLayoutKeys[i], 1.0f));
    return 0;
}
