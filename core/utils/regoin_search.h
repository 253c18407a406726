// The birthplace tree: China's divisions (province, city, county) with the
// centre of each, read from ":/assets/region.json". The birth form's region
// picker walks it and looks up the longitude of a picked district; the bazi
// request guard resolves a birthplace named in a chat message against it.
//
// Thread: any. The shared tree is loaded on first use, once for concurrent
// first callers; a failed load is not kept, the next call loads again. The
// loaded tree never changes, so it may be read from any thread.
#pragma once

#include <QByteArray>
#include <QFuture>
#include <QList>
#include <QString>
#include <QStringView>
#include <memory>
#include <optional>
#include <stdexcept>

#include "utils/json_types.h"

namespace qiwu {

// The asset cannot be read, is not JSON, or a node breaks the tree's form.
class RegionTreeError : public std::runtime_error {
public:
    explicit RegionTreeError(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromUtf8(what()); }
};

// The centre of a place; only the longitude (degrees east, west negative) is
// kept.
struct Point {
    double longitude = 0;

    // An object with "longitude" and "latitude", both numbers written with a
    // fraction (116.0, not 116). Throws RegionTreeError.
    static Point fromJson(const OrderedJson& json);
};

// One node of the tree.
struct District {
    QString name;
    // The node's division code (GB/T 2260), the region picker's position;
    // empty for the root, which stands for the whole tree.
    QString code;
    Point center;
    // The child nodes in the asset's order; empty for a leaf.
    QList<District> districts;

    // A node with "name" (text), "center" (see Point) and "districts" (an
    // array of nodes); "code" is read when present. The children are built
    // first. Throws RegionTreeError naming what is missing.
    static District fromJson(const OrderedJson& json);
};

namespace regoin_search {

// The root of the asset text. Throws RegionTreeError.
District parseTree(const QByteArray& text);

// The shared tree, loading it on first use; blocks while it loads (tens of
// milliseconds). Throws RegionTreeError.
std::shared_ptr<const District> tree();

// The shared tree without blocking the caller: a finished future once the
// tree is loaded, else the load runs on the background pool. A failed load
// fails the future with RegionTreeError.
QFuture<std::shared_ptr<const District>> loadJson();

// The centre of the first node named `region` whose parent is named
// `parent`, below `node`: for each child in order, the child's own children
// are searched when the child is named `parent`, then the child's subtree.
// Names compare as exact text. None when there is no such pair.
std::optional<Point> findCoordinatesByRegionAndParent(const District& node, QStringView region,
                                                      QStringView parent);

// The longitude of `region` under `parent` in the shared tree (the birth form
// calls it with the picked district and its city), or none. The future fails
// only when the tree cannot be loaded.
QFuture<std::optional<double>> getRegionLongitude(const QString& region, const QString& parent);

// The nodes from a child of `root` down to the node with `code`, for the
// picker to open at a remembered place (the province of "110000", the
// province, city and district of a district code). Empty when no node has it.
QList<const District*> pathOfCode(const District& root, QStringView code);

}  // namespace regoin_search
}  // namespace qiwu
