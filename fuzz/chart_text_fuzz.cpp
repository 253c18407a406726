// Chart texts as the assistant, a chat message or a stored run state hand
// them over: AiChart, its getters and conversions, the case snapshot of the
// record it gives, and the chart of that record. Each may refuse with its
// own error; nothing may crash, hang or change a case on a round trip.
#include "fuzz_driver.h"

#include "service/ai_chart.h"
#include "service/ai_request_exception.h"
#include "service/case_store.h"
#include "service/chart_engine.h"
#include "utils/json_util.h"

#include <optional>
#include <string>

using namespace qiwu;

namespace {

template <class F>
void refusingWith(F&& read) {
    try {
        read();
    } catch (const AiChartError&) {
    }
}

// What the store writes of a case, its reader reads back unchanged.
void snapshotRoundTrip(const CaseModel& record) {
    const CaseSnapshot snapshot = CaseStore::snapshotOf(record);
    const std::string text = json_util::compactDump(snapshot);
    const CaseModel back = CaseStore::modelFromSnapshot(snapshot);
    QIWU_FUZZ_CHECK(CaseStore::snapshotOf(back) == snapshot);
    QIWU_FUZZ_CHECK(CaseStore::versionOf(json_util::parseOrDiscard(text)) == CaseStore::versionOf(snapshot));
}

template <class R>
void chartOfRecord(const R& record) {
    try {
        const QString text = ChartEngine().fromCase(record, QStringLiteral("fuzz"));
        QIWU_FUZZ_CHECK(AiChart(text).kind() == (std::is_same_v<R, Bazi> ? u"bazi" : u"liuyao"));
    } catch (const AiRequestException&) {
    }
}

}  // namespace

int qiwuFuzzOne(const std::uint8_t* data, std::size_t size) {
    std::optional<AiChart> chart;
    try {
        chart.emplace(std::string(reinterpret_cast<const char*>(data), size));
    } catch (const AiChartError&) {
        return 0;
    }
    (void)chart->isBazi();
    (void)chart->title();
    refusingWith([&] { (void)chart->recordId(); });
    refusingWith([&] { (void)chart->caseId(); });
    refusingWith([&] { (void)chart->date(); });
    refusingWith([&] { (void)chart->summary(); });
    // The encoders every later writer runs on a chart.
    QIWU_FUZZ_CHECK(AiChart(chart->toJsonText()).chart() == chart->chart());
    QIWU_FUZZ_CHECK(CaseStore::hash(chart->chart()).size() == 64);

    if (chart->isBazi()) {
        refusingWith([&] {
            const Bazi record = chart->toBazi();
            snapshotRoundTrip(record);
            chartOfRecord(record);
        });
    } else {
        refusingWith([&] {
            const Liuyao record = chart->toLiuyao();
            snapshotRoundTrip(record);
            chartOfRecord(record);
        });
    }
    return 0;
}
