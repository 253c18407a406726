/*
 * Builds a tree of places from JSON text and answers lookups on it by name or by code. Parsing
 * recurses from the root through District::fromJson, and a malformed node throws, so no partial
 * tree comes out. tree, loadJson and getRegionLongitude share one load slot: the latter two peek
 * at it first and go to a worker only when nothing is loaded yet.
 */
#include "utils/regoin_search.h"

#include "utils/future_util.h"
#include "utils/json_util.h"
#include "utils/load_once.h"

#include <QFile>

namespace qiwu {
namespace {

// The result refers into `json`, which must outlive it; `node` serves only the error text.
const OrderedJson& regionMember(const OrderedJson& json, const char* key, const char* node) {
    if (!json.is_object() || !json.contains(key)) {
        throw RegionTreeError(QStringLiteral("Region tree: a %1 lacks \"%2\"")
                                  .arg(QLatin1String(node), QLatin1String(key)));
    }
    return json[key];
}

double coordinate(const OrderedJson& center, const char* key) {
    const OrderedJson& value = regionMember(center, key, "center");
    // An integer here means a coordinate lost its precision somewhere.
    if (!value.is_number_float()) {
        throw RegionTreeError(QStringLiteral("Region tree: \"%1\" is not written with a fraction")
                                  .arg(QLatin1String(key)));
    }
    return value.get<double>();
}

std::shared_ptr<const District> loadAsset() {
    QFile file(QStringLiteral(":/assets/region.json"));
    if (!file.open(QIODevice::ReadOnly)) {
        throw RegionTreeError(QStringLiteral("Region tree asset cannot be read: ") + file.errorString());
    }
    return std::make_shared<const District>(regoin_search::parseTree(file.readAll()));
}

// A function-local static, so the slot is built once even when first callers race, and each caller
// sees the same tree.
LoadOnce<District>& sharedTree() {
    static LoadOnce<District> slot(loadAsset);
    return slot;
}

// Depth-first search with backtracking: `path` holds the ancestors of the node being tried, and a
// child whose subtree fails is taken off again. With A holding B, followed by C, a search for C
// adds A and B, drops both, then adds C. The pointers lead into the tree, so it must outlive the
// path.
bool collectPath(const District& node, QStringView code, QList<const District*>& path) {
    for (const District& child : node.districts) {
        path.append(&child);
        if (child.code == code || collectPath(child, code, path)) return true;
        path.removeLast();
    }
    return false;
}

}  // namespace

Point Point::fromJson(const OrderedJson& json) {
    Point point;
    point.longitude = coordinate(json, "longitude");
    coordinate(json, "latitude");  // checked, not kept
    return point;
}

District District::fromJson(const OrderedJson& json) {
    District district;
    const OrderedJson& children = regionMember(json, "districts", "node");
    if (!children.is_array()) throw RegionTreeError(QStringLiteral("Region tree: \"districts\" is not an array"));
    district.districts.reserve(static_cast<qsizetype>(children.size()));
    for (const OrderedJson& child : children) district.districts.append(District::fromJson(child));

    const OrderedJson& name = regionMember(json, "name", "node");
    if (!name.is_string()) throw RegionTreeError(QStringLiteral("Region tree: \"name\" is not text"));
    district.name = json_util::toQt(name.get<std::string>());
    district.center = Point::fromJson(regionMember(json, "center", "node"));
    // Unlike the other members, a code that is missing or not text leaves the field empty instead
    // of throwing.
    if (const OrderedJson& code = json_util::valueAt(json, "code"); code.is_string()) {
        district.code = json_util::toQt(code.get<std::string>());
    }
    return district;
}

namespace regoin_search {

District parseTree(const QByteArray& text) {
    const OrderedJson doc = json_util::parseOrDiscard(text);
    if (doc.is_discarded()) throw RegionTreeError(QStringLiteral("Region tree is not valid JSON"));
    return District::fromJson(doc);
}

std::shared_ptr<const District> tree() { return sharedTree().get(); }

QFuture<std::shared_ptr<const District>> loadJson() {
    if (auto loaded = sharedTree().peek()) return QtFuture::makeReadyFuture(std::move(loaded));
    return future_util::runOnWorker(&regoin_search::tree);
}

std::optional<Point> findCoordinatesByRegionAndParent(const District& node, QStringView region,
                                                      QStringView parent) {
    // The name of `node` itself is never compared with `parent`, so a pair whose parent is the
    // starting node is not found. A parent without a matching child does not end the search: it
    // goes on below that child, then to its siblings.
    for (const District& child : node.districts) {
        if (child.name == parent) {
            for (const District& grandchild : child.districts) {
                if (grandchild.name == region) return grandchild.center;
            }
        }
        if (auto found = findCoordinatesByRegionAndParent(child, region, parent)) return found;
    }
    return std::nullopt;
}

QFuture<std::optional<double>> getRegionLongitude(const QString& region, const QString& parent) {
    // Captures the names by value, since the lookup may run on a worker after the caller's strings
    // are gone.
    auto longitude = [region, parent](const District& root) {
        const auto point = findCoordinatesByRegionAndParent(root, region, parent);
        return point ? std::optional<double>(point->longitude) : std::nullopt;
    };
    if (auto loaded = sharedTree().peek()) return QtFuture::makeReadyFuture(longitude(*loaded));
    // Looked up on the worker that loads the tree, straight after the load.
    return future_util::runOnWorker([longitude] { return longitude(*regoin_search::tree()); });
}

QList<const District*> pathOfCode(const District& root, QStringView code) {
    QList<const District*> path;
    // Nodes without a code hold an empty one, so an empty search would otherwise match the first
    // of them.
    if (code.isEmpty() || !collectPath(root, code, path)) return {};
    return path;
}

}  // namespace regoin_search
}  // namespace qiwu
