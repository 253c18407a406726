// The chart glossary: short explanations of the terms that stand on the bazi
// and liuyao charts (relatives, stems, branches, spirits, stars, na yin, line
// positions, ten gods, life stages, elements, pillar names, hexagram texts).
// Loaded once from "assets/chart_glossary.json" with
// "assets/chart_glossary_supplement.json" merged over it; finds terms inside a
// chart text (`match`) and turns terms into the lines a meaning pop-up shows
// (`lookup`, `resolve`).
//
// Thread: a loaded glossary is immutable and may be read from any thread.
// `load` must be called on the thread of the application object (the UI
// thread); the load itself runs there on the next event-loop turn, and callers
// that come while it runs share its one future. `instance` may be called from
// any thread.
#pragma once

#include <QFuture>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <stdexcept>

#include "utils/json_types.h"

namespace qiwu {

enum class ChartDomain { liuyao, bazi };

// One term to explain: the word as written on the chart in a category, with
// an optional title that replaces the entry's own and a text after the title.
struct GlossaryTerm {
    QString category;
    QString term;
    std::optional<QString> label;
    QString suffix;

    friend bool operator==(const GlossaryTerm&, const GlossaryTerm&) = default;
};

// One explanation line of a pop-up: shown as title, "：", text.
struct GlossaryLine {
    QString title;
    QString text;

    friend bool operator==(const GlossaryLine&, const GlossaryLine&) = default;
};

// The glossary assets are missing, not JSON, or not of the glossary's shape.
// The message names the asset or section concerned (for logs; never shown).
class ChartGlossaryError : public std::runtime_error {
public:
    explicit ChartGlossaryError(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromUtf8(what()); }
};

namespace chart_glossary {

// Category names, as callers pass them in terms and category lists.
inline const QString kLiuqin = QStringLiteral("六亲");
inline const QString kDizhi = QStringLiteral("地支");
inline const QString kLiushen = QStringLiteral("六神");
inline const QString kXingsha = QStringLiteral("星煞");
inline const QString kXingshaBu = QStringLiteral("星煞补");
inline const QString kXingshaSongjian = QStringLiteral("星煞松涧");
inline const QString kNayin = QStringLiteral("纳音");
inline const QString kYaowei = QStringLiteral("爻位");
inline const QString kTiangan = QStringLiteral("天干");
inline const QString kShishen = QStringLiteral("十神");
inline const QString kBaziName = QStringLiteral("八字名");
inline const QString kChangsheng = QStringLiteral("长生");
inline const QString kWuxing = QStringLiteral("五行");
inline const QString kGuaci = QStringLiteral("卦辞");

struct Category {
    QString name;     // category name
    QString section;  // section name in the asset files
    bool liuyao;      // admitted in the liuyao domain
    bool bazi;        // admitted in the bazi domain
};

// Every category in table order, the order in which loading visits them.
const QList<Category>& categories();

// Whether `domain` admits the category; false for an unknown name.
bool admits(ChartDomain domain, const QString& category);

// The categories in which the bazi and the liuyao charts match their texts,
// in tie-breaking order.
QStringList baziCategories();
QStringList liuyaoCategories();

}  // namespace chart_glossary

class ChartGlossary {
public:
    struct Entry {
        QString term;
        QString label;
        QString text;
        QStringList aliases;
    };

    // The glossary; the first call starts the load, later calls return the
    // same future while it runs or after it succeeded. A failed load fails
    // the future with ChartGlossaryError and is forgotten, so the next call
    // reads the assets again.
    // Requires: called on the application object's thread, with an event loop.
    static QFuture<std::shared_ptr<const ChartGlossary>> load();

    // The loaded glossary, or null until a load has succeeded.
    static std::shared_ptr<const ChartGlossary> instance();

    // A glossary from one merged asset object (sections by asset section
    // name; sections of no category are ignored, a missing one is empty).
    // Throws ChartGlossaryError for an entry value that is neither a text
    // nor a non-empty list of texts, or a section that is not an object.
    static ChartGlossary fromJson(const OrderedJson& merged);

    // The entries of a category in section order; empty for an unknown one.
    const QList<Entry>& section(const QString& category) const;

    // The glossary terms found in `text`, in text order, without label or
    // suffix: at each position the longest term of the listed categories that
    // the domain admits, an earlier category winning among equally long ones.
    // Terms never overlap. Unknown categories are ignored.
    QList<GlossaryTerm> match(const QString& text, const QStringList& categories, ChartDomain domain) const;

    // The explanation line of one term, or none (category not admitted, no
    // entry under the term or an alias, or an empty explanation).
    std::optional<GlossaryLine> lookup(const GlossaryTerm& term, ChartDomain domain) const;

    // The lines of the terms in order, each distinct line once; ten-god lines
    // with the same text are merged into the first, titles joined with "、".
    QList<GlossaryLine> resolve(const QList<GlossaryTerm>& terms, ChartDomain domain) const;

private:
    struct Section {
        QList<Entry> entries;
        QHash<QString, qsizetype> byTerm;
    };
    const Section* sectionOf(const QString& category) const;
    const Entry* entryFor(const QString& category, const QString& term) const;

    QHash<QString, Section> m_sections;  // by category
};

}  // namespace qiwu
