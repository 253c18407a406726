/*
 * Turns one JSON object into a Gua, reading the fields in a fixed order and throwing GuaTableError
 * at the first one that does not fit, so no half-filled entry gets out.
 */
#include "utils/gua.h"

#include "utils/gua_errors.h"
#include "utils/json_util.h"

namespace qiwu {
namespace {

QString requireText(const OrderedJson& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) {
        throw GuaTableError(QStringLiteral("Hexagram entry: \"%1\" must be a text").arg(QLatin1String(key)));
    }
    return json_util::toQt(it->get<std::string>());
}

int requireInt(const OrderedJson& object, const char* key) {
    const auto it = object.find(key);
    // Refuses 3.0 as well, because the parser stores it as a float.
    if (it == object.end() || !it->is_number_integer()) {
        throw GuaTableError(QStringLiteral("Hexagram entry: \"%1\" must be an integer").arg(QLatin1String(key)));
    }
    return it->get<int>();
}

}  // namespace

Gua Gua::fromJson(const OrderedJson& object) {
    if (!object.is_object()) throw GuaTableError(QStringLiteral("Hexagram entry is not an object"));
    Gua g;
    g.name = requireText(object, "n");
    g.code = requireText(object, "c");
    g.palace = requireText(object, "p");
    g.fullName = requireText(object, "f");
    g.trigrams = requireText(object, "o");
    const auto note = object.find("a");
    // A note that is present and not null still has to be a text; a number there throws like in
    // the other fields.
    if (note != object.end() && !note->is_null()) g.note = requireText(object, "a");
    g.element = requireText(object, "e");
    g.shi = requireInt(object, "s");
    g.ying = requireInt(object, "y");
    return g;
}

}  // namespace qiwu
