// AiChart: the typed record of one computed chart (see chart_json.h) that
// screens and tools hold — its identity, kind, time, one-line summary, what
// the chart card, the chart image and the liuyao chart view show — and its
// conversion back into an unsaved Bazi or Liuyao case record. Every reader of
// a chart (chat screens, case store, the assistant's chart tools, image
// export) goes through it instead of touching keys itself; its JSON form is
// only read or written where a chart crosses into a message, a tool result or
// a stored file.
//
// Thread: a plain value; use one instance from one thread at a time. The getters
// cache nothing: a holder may change chart() and the getters read the change.
#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <stdexcept>
#include <utility>

#include "model/bazi.h"
#include "model/liuyao.h"
#include "utils/json_util.h"

namespace qiwu {

struct AiMessage;
struct LiuyaoChartBoard;

// A chart that cannot be read as asked. Callers branch on the kind:
//  - Format: the text is not JSON or nests deeper than json_util::kMaxJsonDepth,
//    or "time" is not a date-time text;
//  - Type: the JSON is not an object, or a key that is needed is missing or
//    holds another type (also a "position" outside 1 to 6);
//  - Argument: a line "type" that is no line type name, or not six lines.
// message() is a Chinese sentence naming the chart key, for logs and as the
// last resort of a caller that shows errors; key() is the key concerned.
class AiChartError : public std::runtime_error {
public:
    enum class Kind { Format, Type, Argument };
    AiChartError(Kind kind, QString key, const QString& message);

    Kind kind() const noexcept { return m_kind; }
    const QString& key() const noexcept { return m_key; }
    QString message() const { return QString::fromUtf8(what()); }

private:
    Kind m_kind;
    QString m_key;
};

// What the chart image of a bazi chart shows beyond its title and time.
// Texts are shown as they are, other values in their JSON form, null as "".
struct AiBaziSheet {
    QStringList pillars;
    QStringList stemGods;    // empty when the chart has no such list
    QStringList branchGods;  // empty when the chart has no such list
    int gender = 0;          // 1 male, 0 female (also when missing)
    QString palace;
    QString fetalOrigin;
    QString voidBranches;
    QList<std::pair<QString, QString>> elements;  // element and its count, in the chart's order
    bool solarTime = false;  // the time was moved by the birthplace's longitude
};

class AiChart {
public:
    // Decodes a chart JSON text into a fresh map that keeps the text's key
    // order. No key is validated here.
    // Throws AiChartError: Format for text that is not JSON or nests too
    // deep, Type for JSON that is not an object.
    explicit AiChart(const QString& chartJson);
    explicit AiChart(const std::string& chartJsonUtf8);
    // Wraps a copy of an already decoded chart.
    // Throws AiChartError: Type when `chart` is not an object, Format when
    // it nests too deep.
    explicit AiChart(OrderedJson chart);
    // The chart a chat message carries; none when it carries none or its
    // text does not read as a chart (such a message shows no chart).
    static std::optional<AiChart> ofMessage(const AiMessage& message);

    // The decoded map. Writers may add keys (they go to the end) or replace a
    // value (it keeps its place) and encode it again with toJsonText().
    OrderedJson& chart() { return m_chart; }
    const OrderedJson& chart() const { return m_chart; }
    // The map as compact chart JSON text, in its current key order.
    QString toJsonText() const;

    // "kind" is exactly "bazi"; any other kind (also "BAZI") counts as liuyao.
    bool isBazi() const;
    // "bazi" or "liuyao".
    QString kind() const;
    // "kind" is exactly "bazi" or "liuyao".
    bool hasKnownKind() const;
    // The tradition's title: "松涧八字" for bazi, "苍岩六爻" for liuyao.
    QString title() const;

    // "recordId": microseconds since the Unix epoch at which the chart was
    // computed; its identity everywhere downstream.
    // Throws AiChartError (Type) when missing or not an integer.
    qint64 recordId() const;
    // "caseId"; none when absent or null. Throws AiChartError (Type) for any
    // value that is not an integer.
    std::optional<qint64> caseId() const;
    // "time" as a date-time (local time when the text carries no zone).
    // Throws AiChartError: Type when missing or not text, Format when malformed.
    QDateTime date() const;

    // One line: bazi "甲辰 丙寅 甲子 甲子"; a still liuyao "天风姤（静卦）"; a moving
    // one "天风姤 → 乾为天，动爻：初爻、上爻" (moving lines bottom first).
    // Throws AiChartError when "pillars", "original" or the lines are missing
    // or mistyped.
    QString summary() const;

    // The case's subject: "name" of a bazi chart, "question" of a liuyao
    // chart; none when that value is not text.
    std::optional<QString> subject() const;
    // A chart cast on a month and day only ("dateOnlyGanZhi" is true).
    bool dateOnlyGanZhi() const;
    // "month" and "day" stem-branches; none when not text.
    std::optional<QString> month() const;
    std::optional<QString> day() const;
    // "gender" is the integer 1.
    bool isMale() const;
    // "isSolar" is true: a bazi chart on true solar time.
    bool isSolar() const;
    // "solarTime" as a date-time; none when absent or no time text.
    std::optional<QDateTime> solarTime() const;
    // "region", the birthplace; none when not text.
    std::optional<QString> region() const;
    // The texts among "tags"; empty when there is no list.
    QStringList tagTexts() const;
    // The saved case's "summary"; none when not text.
    std::optional<QString> caseSummary() const;
    // "caseRef", the saved case's reference; none when not an object.
    std::optional<OrderedJson> caseRef() const;

    // What the chart image of a bazi chart shows.
    // Throws AiChartError (Type) when "pillars" is not a list.
    AiBaziSheet baziSheet() const;
    // What the liuyao chart view draws: "originalTitle" when text, else
    // "palace", ":" and "original"; "changedTitle" when text, else "changed"
    // (text or null); of each line "type", "spirit", "original" (texts),
    // "changed" and "hidden" (text or null), "moving", "shi" and "ying"
    // (booleans). Throws AiChartError: Type for a missing or mistyped value,
    // Argument for a line type that is no type name or not six lines.
    LiuyaoChartBoard liuyaoBoard() const;

    // Marks the chart as the stored case of a save: "caseId", "caseRef" and
    // "caseDatabase" from the store's result and database, and "name" (bazi)
    // or "question" (liuyao) from the result's "label". `bazi` names the kind
    // the chart was saved as.
    void markSaved(const OrderedJson& saveResult, const QString& caseDatabase, bool bazi);
    // Binds the chart to a saved case's reference ("caseRef").
    void setCaseRef(const OrderedJson& ref);

    // An unsaved Bazi of this chart: id from "caseId" (else the auto-increment
    // marker), name = `name` when given (even empty), else "name" when text,
    // else "未命名"; createdAt = the local time "recordId" microseconds after the
    // epoch. Reads only; throws AiChartError for a missing or mistyped
    // "recordId", "gender", "time" or "pillars", "tags" or "caseId".
    Bazi toBazi(const std::optional<QString>& name = std::nullopt) const;

    // An unsaved Liuyao of this chart: lines top first (the chart lists them
    // bottom first), question = `question` when given (even empty), else
    // "question" when text, else "随机起卦"; no date when "dateOnlyGanZhi" is
    // true. Reads only; throws AiChartError for a missing or mistyped
    // "recordId", "time", "original", lines, "tags" or "caseId", and (Argument)
    // for a line type that is no YaoType name or a line count other than six.
    Liuyao toLiuyao(const std::optional<QString>& question = std::nullopt) const;

private:
    OrderedJson m_chart;
};

}  // namespace qiwu
