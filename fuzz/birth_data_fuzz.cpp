// Birth data and cast requests as the assistant's chart tools pass them to
// the chart engine. The engine refuses bad input with its sentences; it must
// never crash, hang, or answer with something that is no chart.
#include "fuzz_driver.h"

#include "service/ai_chart.h"
#include "service/ai_request_exception.h"
#include "service/chart_engine.h"
#include "service/chart_json.h"
#include "utils/json_util.h"

#include <QRandomGenerator>
#include <string>

using namespace qiwu;

namespace {

std::optional<QList<int>> intList(const OrderedJson& map, const char* key) {
    const OrderedJson& v = json_util::valueAt(map, key);
    if (!v.is_array()) return std::nullopt;
    QList<int> out;
    for (const OrderedJson& e : v) {
        if (!e.is_number_integer()) return std::nullopt;
        const auto n = e.get<std::int64_t>();
        if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max()) return std::nullopt;
        out.append(int(n));
    }
    return out;
}

std::optional<QString> text(const OrderedJson& map, const char* key) {
    const OrderedJson& v = json_util::valueAt(map, key);
    if (!v.is_string()) return std::nullopt;
    return json_util::toQt(v.get<std::string>());
}

}  // namespace

int qiwuFuzzOne(const std::uint8_t* data, std::size_t size) {
    const json_util::ParsedJson parsed = json_util::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!parsed.ok()) return 0;
    const OrderedJson& map = parsed.value;

    try {
        const AiChart chart(ChartEngine().calculateBazi(map));
        QIWU_FUZZ_CHECK(chart.isBazi());
        QIWU_FUZZ_CHECK(chart_json::isChartYear(chart.date().date().year()));
    } catch (const AiRequestException&) {
    }

    // The same map as the liuyao tool's arguments, with coins from a fixed
    // seed so that a finding replays.
    static QRandomGenerator coins(1);
    static const auto engine = ChartEngine(std::make_shared<const AiLiuyao>(&coins));
    LiuyaoCastRequest request;
    request.originalName = text(map, "originalName");
    request.changedName = text(map, "changedName");
    request.countsBottomToTop = intList(map, "countsBottomToTop");
    request.movingLines = intList(map, "movingLines");
    request.random = json_util::valueAt(map, "random") == true;
    if (const auto time = text(map, "time")) {
        request.time = chart_json::parseTime(*time);
        if (!request.time) return 0;  // the tool refuses a time that does not parse
    }
    request.question = text(map, "question");
    try {
        const AiChart chart(engine.castLiuyao(request));
        QIWU_FUZZ_CHECK(!chart.isBazi());
        QIWU_FUZZ_CHECK(chart.toLiuyao().damage() == std::nullopt);
    } catch (const AiRequestException&) {
    }
    return 0;
}
