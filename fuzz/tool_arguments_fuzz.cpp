// Tool arguments as a model writes them, checked against parameter schemas
// of the shape the assistant's tools declare (a liuyao cast, a bazi birth, a
// case patch). A call is refused with its sentence or passes; a value that
// passes is one the schema allows.
#include "fuzz_driver.h"

#include "agent/tool_registry.h"
#include "service/ai_request_exception.h"
#include "utils/json_util.h"

#include <string>

using namespace qiwu;

namespace {

// The schemas are built on the first call and shared by all later inputs. Callers get a const
// reference, so no input can change what the next one is checked against.
const std::vector<OrderedJson>& schemas() {
    static const std::vector<OrderedJson> all = [] {
        // minItems and maxItems are both 6, so a list of five or seven entries is outside the
        // schema even when each entry lies within 0 to 9.
        const OrderedJson lines = {{"type", "array"},
                                   {"items", {{"type", "integer"}, {"minimum", 0}, {"maximum", 9}}},
                                   {"minItems", 6},
                                   {"maxItems", 6}};
        const OrderedJson name = {{"type", "string"}, {"minLength", 1}, {"maxLength", 20}};
        const OrderedJson cast =
            toolObject({{"countsBottomToTop", lines},
                        {"originalName", name},
                        {"changedName", name},
                        {"movingLines", {{"type", "array"}, {"items", {{"type", "integer"}, {"minimum", 1}, {"maximum", 6}}}}},
                        {"random", {{"type", "boolean"}}},
                        {"time", {{"type", {"string", "null"}}, {"maxLength", 40}}},
                        {"question", {{"type", "string"}, {"maxLength", 200}}}});
        // The trailing list names the required fields. minute, calendar and longitude are left out
        // of it, so a birth without them is still within the schema, and minute and longitude may
        // also be null.
        const OrderedJson birth = toolObject(
            {{"year", {{"type", "integer"}, {"minimum", 1}, {"maximum", 2200}}},
             {"month", {{"type", "integer"}, {"minimum", 1}, {"maximum", 12}}},
             {"day", {{"type", "integer"}, {"minimum", 1}, {"maximum", 31}}},
             {"hour", {{"type", "integer"}, {"minimum", 0}, {"maximum", 23}}},
             {"minute", {{"type", {"integer", "null"}}, {"minimum", 0}, {"maximum", 59}}},
             {"gender", {{"type", "integer"}, {"enum", {0, 1}}}},
             {"calendar", {{"type", "string"}, {"enum", {"solar", "lunar"}}}},
             {"longitude", {{"type", {"number", "null"}}, {"minimum", -180}, {"maximum", 180}}}},
            {"year", "month", "day", "hour", "gender"});
        // The schemas nest here: ref is itself an object with required fields, and patch reuses
        // name for both the label and each tag. This takes the validator through objects in
        // objects and lists of limited strings.
        const OrderedJson patch = toolObject(
            {{"ref", toolObject({{"databaseId", {{"type", "string"}}},
                                 {"type", {{"type", "string"}, {"enum", {"liuyao", "bazi"}}}},
                                 {"id", {{"type", "integer"}, {"minimum", 1}}}},
                                {"databaseId", "type", "id"})},
             {"patch", {{"type", "object"},
                        {"properties", {{"label", name}, {"tags", {{"type", "array"}, {"items", name}, {"maxItems", 50}}}}}}}},
            {"ref", "patch"});
        return std::vector<OrderedJson>{cast, birth, patch};
    }();
    return all;
}

}  // namespace

int qiwuFuzzOne(const std::uint8_t* data, std::size_t size) {
    // The view points into the driver's buffer without copying it. Bytes that are no JSON end the
    // run quietly, since only parsed values reach the validator.
    const json_util::ParsedJson parsed = json_util::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!parsed.ok()) return 0;
    for (const OrderedJson& schema : schemas()) {
        try {
            validateToolValue(parsed.value, schema);
            // Each of the three schemas describes an object at the top, so a list or a number that
            // gets past validateToolValue is a finding.
            QIWU_FUZZ_CHECK(parsed.value.is_object());
        } catch (const AiRequestException& e) {
            // A refusal must carry a message. Only AiRequestException is caught, so another
            // exception type leaves this function and reaches the driver.
            QIWU_FUZZ_CHECK(!e.message().isEmpty());
        }
    }
    return 0;
}
