#include "service/bazi_request.h"

#include <cmath>
#include <vector>

#include "service/ai_request_exception.h"
#include "utils/js_pattern.h"
#include "utils/json_util.h"
#include "utils/load_once.h"
#include "utils/regoin_search.h"

namespace qiwu {

using namespace Qt::Literals::StringLiterals;

namespace {

// From a child of the root down to one node; every node below the root has
// exactly one.
using Path = QList<const District*>;

struct PlacePath {
    Path nodes;
    // normalize() of the last node's name.
    QString normalizedName;
    // normalize() of every name on the path run together, as written and with
    // a name that repeats its parent's counted once: a municipality's city
    // level is named like the municipality, and "北京市东城区" must still
    // name 北京市 › 北京市 › 东城区.
    QString normalizedWhole;
    QString normalizedWholeOnce;

    const District* last() const { return nodes.last(); }
};

// Every path of a tree in pre-order (a node before its children, siblings in
// the asset's order), with the normalised names the region argument is
// compared with.
struct PlaceIndex {
    std::vector<PlacePath> paths;
};

void visit(const District& node, Path& path, std::vector<PlacePath>& out) {
    for (const District& child : node.districts) {
        path.append(&child);
        PlacePath place;
        place.nodes = path;
        place.normalizedName = BaziRequest::normalize(child.name);
        QString whole, wholeOnce;
        for (qsizetype i = 0; i < path.size(); ++i) {
            whole += path[i]->name;
            if (i == 0 || path[i]->name != path[i - 1]->name) wholeOnce += path[i]->name;
        }
        place.normalizedWhole = BaziRequest::normalize(whole);
        place.normalizedWholeOnce = BaziRequest::normalize(wholeOnce);
        out.push_back(std::move(place));
        visit(child, path, out);
        path.removeLast();
    }
}

PlaceIndex indexOf(const District& root) {
    PlaceIndex index;
    Path path;
    visit(root, path, index.paths);
    return index;
}

// The index of the shared tree, built once; it holds the tree so that its
// node pointers stay valid. A failed tree load fails this too, and the next
// call tries both again.
struct SharedPlaceIndex {
    std::shared_ptr<const District> tree;
    PlaceIndex index;
};

LoadOnce<SharedPlaceIndex>& sharedIndex() {
    static LoadOnce<SharedPlaceIndex> slot([] {
        auto shared = std::make_shared<SharedPlaceIndex>();
        shared->tree = regoin_search::tree();
        shared->index = indexOf(*shared->tree);
        return std::shared_ptr<const SharedPlaceIndex>(std::move(shared));
    });
    return slot;
}

using Places = std::vector<const PlacePath*>;

// The places except those whose last node also lies on a longer listed path:
// naming a city and one of its districts means the district.
Places mostSpecific(const Places& places) {
    Places kept;
    for (const PlacePath* p : places) {
        const qsizetype depth = p->nodes.size();
        bool onLonger = false;
        for (const PlacePath* q : places) {
            if (q->nodes.size() > depth && q->nodes[depth - 1] == p->last()) {
                onLonger = true;
                break;
            }
        }
        if (!onLonger) kept.push_back(p);
    }
    return kept;
}

// Places whose own name occurs in the text. An occurrence that lies inside
// the occurrence of a longer such name does not count: "东城区" does not also
// name the two districts called "城区".
Places mentionedIn(const PlaceIndex& index, const QString& text) {
    Places found;
    QStringList names;
    for (const PlacePath& place : index.paths) {
        if (text.contains(place.last()->name)) {
            found.push_back(&place);
            if (!names.contains(place.last()->name)) names.append(place.last()->name);
        }
    }
    auto occurrences = [&](const QString& name) {
        QList<qsizetype> starts;
        for (qsizetype at = text.indexOf(name); at >= 0; at = text.indexOf(name, at + 1)) starts.append(at);
        return starts;
    };
    auto standsAlone = [&](const QString& name) {
        for (const qsizetype at : occurrences(name)) {
            bool covered = false;
            for (const QString& longer : names) {
                if (longer.size() <= name.size()) continue;
                for (const qsizetype start : occurrences(longer)) {
                    covered = covered || (start <= at && start + longer.size() >= at + name.size());
                }
            }
            if (!covered) return true;
        }
        return false;
    };
    Places kept;
    for (const PlacePath* place : found) {
        if (standsAlone(place->last()->name)) kept.push_back(place);
    }
    return kept;
}

// When several places fit, those whose province or city the user also named;
// of those, the ones with the most of their ancestors named, so that
// "江苏省南京市鼓楼区" means 南京's 鼓楼区 and not also 徐州's, which lies in
// 江苏省 too.
Places preferNamedAncestors(const Places& places, const QString& request) {
    if (places.size() < 2) return places;
    Places named;
    int most = 0;
    for (const PlacePath* place : places) {
        int count = 0;
        for (qsizetype i = 0; i + 1 < place->nodes.size(); ++i) count += request.contains(place->nodes[i]->name);
        if (count == 0 || count < most) continue;
        if (count > most) named.clear();
        most = count;
        named.push_back(place);
    }
    return named.empty() ? places : named;
}

bool holdsLongitude(const OrderedJson& arguments) {
    return arguments.contains("longitude") && !arguments["longitude"].is_null();
}

OrderedJson prepareWith(const OrderedJson& arguments, const QString& request,
                        const QStringList& previousRequests, const PlaceIndex& index) {
    static const JsPattern kSolarOff(
        u"(?:不(?:要)?(?:使用|用|按)?|关闭|禁用)真太阳时|(?:按|使用|采用|用)(?:北京时间|钟表时间|标准时间)"_s);

    // 1. Work on a copy.
    OrderedJson copy = arguments.is_object() ? arguments : OrderedJson::object();

    // 2. What the user said about true solar time.
    std::optional<bool> intent;
    if (kSolarOff.test(request)) {
        intent = false;
    } else if (request.contains(u"真太阳时"_s)) {
        intent = true;
    }

    // 3.–4. A longitude the user wrote, and the model's region.
    const std::optional<double> stated = BaziRequest::coordinateIn(request);
    QString regionText;
    if (const OrderedJson& region = json_util::valueAt(copy, "region"); region.is_string()) {
        regionText = json_util::toQt(region.get<std::string>()).trimmed();
    }

    // 5.–6. Places named in the request.
    const Places mentioned = mostSpecific(mentionedIn(index, request));

    // 7. A longitude stands only when the user gave it or a named place will.
    if (!request.isEmpty()) {
        if (stated) {
            copy["longitude"] = *stated;
        } else if (!mentioned.empty()) {
            copy.erase("longitude");
        } else {
            std::optional<double> earlier;
            for (auto it = previousRequests.crbegin(); it != previousRequests.crend() && !earlier; ++it) {
                earlier = BaziRequest::coordinateIn(*it);
            }
            const OrderedJson& given = json_util::valueAt(copy, "longitude");
            if (!earlier || !given.is_number() || given.get<double>() != *earlier) copy.erase("longitude");
        }
    }

    // 8. The places the birthplace may be.
    Places candidates;
    if (!regionText.isEmpty()) {
        const QString normalized = BaziRequest::normalize(regionText);
        Places matching;
        for (const PlacePath& place : index.paths) {
            if (place.last()->name == regionText || place.normalizedName == normalized ||
                place.normalizedWhole == normalized || place.normalizedWholeOnce == normalized) {
                matching.push_back(&place);
            }
        }
        candidates = preferNamedAncestors(mostSpecific(matching), request);
    } else {
        candidates = preferNamedAncestors(mentioned, request);
    }

    // 9.–10. Whether true solar time applies.
    const bool placeKnown = !regionText.isEmpty() || !mentioned.empty();
    bool isSolar;
    if (intent) {
        isSolar = *intent;
    } else if (const OrderedJson& given = json_util::valueAt(copy, "isSolar"); given.is_boolean()) {
        isSolar = given.get<bool>();
    } else {
        isSolar = placeKnown || holdsLongitude(copy);
    }

    // 11. Same-named places with nothing to choose between them.
    if (candidates.size() > 1 && isSolar && !holdsLongitude(copy)) {
        throw AiRequestException(u"出生地有同名地区，请补充省市，或提供出生地经度。"_s);
    }

    // 12. One place: the birthplace.
    if (candidates.size() == 1) {
        const District* birthplace = candidates.front()->last();
        if (!mentioned.empty()) {
            bool named = false;
            for (const PlacePath* place : mentioned) named = named || place->nodes.contains(birthplace);
            if (!named) throw AiRequestException(u"出生地与用户给定的地点不一致，请核对后再排盘。"_s);
        }
        copy["region"] = json_util::toStd(regionText.isEmpty() ? birthplace->name : regionText);
        if (!copy.contains("longitude")) copy["longitude"] = birthplace->center.longitude;
    }

    // 13.–14.
    if (isSolar && !holdsLongitude(copy)) {
        throw AiRequestException(u"真太阳时需要明确的出生地经度，请补充可识别的出生地或经度。"_s);
    }
    copy["isSolar"] = isSolar;
    return copy;
}

}  // namespace

OrderedJson BaziRequest::prepare(const OrderedJson& arguments, const QString& request,
                                 const QStringList& previousRequests) {
    const auto shared = sharedIndex().get();
    return prepareWith(arguments, request, previousRequests, shared->index);
}

std::optional<double> BaziRequest::coordinateIn(const QString& text) {
    static const JsPattern kCoordinate(uR"((东经|西经|经度)\s*[:：]?\s*([+-]?\d+(?:\.\d+)?))"_s);
    const QList<JsMatch> matches = kCoordinate.matchAll(text);
    if (matches.isEmpty()) return std::nullopt;
    const JsMatch& last = matches.last();
    const double number = last.captured(2).toDouble();
    return last.captured(1) == u"西经"_s ? -std::abs(number) : number;
}

QString BaziRequest::normalize(const QString& text) {
    static const JsPattern kAdministrative(
        uR"(特别行政区|回族自治区|维吾尔自治区|壮族自治区|自治区|省|市|[\s/，,·-])"_s, u"g"_s);
    return kAdministrative.replace(text, u""_s);
}

}  // namespace qiwu
