/*
 * Turns stored receipts, artifacts and chart contexts into the Chinese lines, button labels and
 * dialog texts of the chat. Most functions look a field up with at(), which gives null for a
 * missing key, and write it with valueText(), which gives an empty string for null. An incomplete
 * record therefore leaves a gap in the line instead of stopping the chat with an exception.
 */
#include "pages/ai_chat_texts.h"

#include <QDateTime>

#include "model/ai_config.h"
#include "service/ai_case_context.h"
#include "service/ai_chart.h"
#include "utils/json_util.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu::ui::ai_chat_texts {

QString valueText(const OrderedJson& value) {
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    if (value.is_number_integer()) return QString::number(value.get<qint64>());
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // Whole doubles go through qint64 because QString::number keeps six significant digits:
        // 1234567.0 would read "1.23457e+06". Below 9e15 a double still holds each whole number
        // exactly, and the bound also keeps infinity out of the cast.
        if (d == std::floor(d) && std::abs(d) < 9e15) return QString::number(qint64(d));
        return QString::number(d);
    }
    if (value.is_boolean()) return value.get<bool>() ? u"true"_s : u"false"_s;
    if (value.is_null()) return {};
    return QString::fromStdString(value.dump());
}

namespace {

OrderedJson at(const OrderedJson& map, const char* key) {
    if (!map.is_object()) return nullptr;
    auto it = map.find(key);
    return it == map.end() ? OrderedJson(nullptr) : *it;
}

}  // namespace

QString modelLabel(const std::optional<QString>& provider, const std::optional<QString>& model) {
    const QString id = provider.value_or(u"deepseek"_s);
    QString name = id;
    for (const AiProviderPreset& preset : aiProviderPresets()) {
        if (preset.id == id) {
            name = preset.name;
            break;
        }
    }
    if (model && !model->isEmpty()) return name + u" · "_s + *model;
    return name;
}

QString mutationLine(const OrderedJson& receipt) {
    // Flags are compared as JSON values, so a missing flag or the string "true" does not count.
    // Clearing is tested first, as its line needs a count and not a label.
    if (at(receipt, "cleared") == OrderedJson(true)) {
        return u"已从本机删除 "_s + valueText(at(receipt, "deletedCount")) + u" 条案例"_s;
    }
    const QString head = at(receipt, "deleted") == OrderedJson(true) ? u"已从本机删除"_s : u"已保存到本机"_s;
    return head + u" · "_s + valueText(at(receipt, "label"));
}

std::optional<QString> searchedPagesLine(const OrderedJson& artifact) {
    // Pages 1 to 40 with a nextPage of 41 give "已检索 PDF 第 1–40 页 · 后续页面尚未检索".
    if (!at(artifact, "searchedThrough").is_number_integer()) return std::nullopt;
    QString line = u"已检索 PDF 第 "_s + valueText(at(artifact, "searchedFrom")) + u"–"_s +
                   valueText(at(artifact, "searchedThrough")) + u" 页"_s;
    if (!at(artifact, "nextPage").is_null()) line += u" · 后续页面尚未检索"_s;
    return line;
}

QString bookSourceIdentity(const OrderedJson& source) {
    // Colons stay when a part is missing: a source with only page 3 gives "::3:".
    return valueText(at(source, "bookId")) + u':' + valueText(at(source, "digest")) + u':' +
           valueText(at(source, "page")) + u':' + valueText(at(source, "text"));
}

QString bookButtonLabel(const OrderedJson& artifact) {
    return valueText(at(artifact, "title")) + u" · 第 "_s + valueText(at(artifact, "page")) + u" 页"_s;
}

QString caseLabel(const AiCaseContext& context) {
    try {
        const AiChart chart = context.chart();
        return chart.subject().value_or(chart.title());
    } catch (const std::exception&) {
        return {};
    }
}

Dialog clearCasesDialog(const QString& scope, const OrderedJson& total, const OrderedJson& counts) {
    const QString what = scope == u"liuyao"_s ? u"六爻案例"_s : scope == u"bazi"_s ? u"八字案例"_s : u"六爻和八字案例"_s;
    // Only "all" reads the counts per kind; other scopes use the total.
    const QString count = scope == u"all"_s ? u"六爻 "_s + valueText(at(counts, "liuyao")) + u" 条、八字 "_s +
                                                  valueText(at(counts, "bazi")) + u" 条"_s
                                            : u"共 "_s + valueText(total) + u" 条"_s;
    return {u"清空"_s + what + u"？"_s,
            u"将删除当前案例库中的全部"_s + what + u"，"_s + count + u"。此操作无法撤销。"_s};
}

QString deleteQuestion(const QString& label) { return u"确定删除“"_s + label + u"”？"_s; }

QString historyTime(qint64 micros) {
    // The division drops the part below a millisecond.
    return QDateTime::fromMSecsSinceEpoch(micros / 1000).toLocalTime().toString(u"MM-dd HH:mm"_s);
}

}  // namespace qiwu::ui::ai_chat_texts
