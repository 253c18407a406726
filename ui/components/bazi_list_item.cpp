/*
 * Builds one list row for a saved case as a card of icon lines: name with pillars, then tags if
 * there are some, then the birth moment with the trailing widget. The two static text functions
 * supply the record's own text or a placeholder, and the constructor feeds them into the labels.
 * The record is copied into the item, so record() does not depend on the caller's object.
 */
#include "components/bazi_list_item.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "components/case_list_rows.h"
#include "components/theme.h"
#include "components/vek_card.h"
#include "service/bazi_panel_chart.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu::ui {

namespace {

constexpr int kLinePx = 18;
constexpr int kDatePx = 14;

}  // namespace

QString BaziListItem::nameText(const Bazi& record) {
    return record.name && !record.name->isEmpty() ? *record.name : u"未命名"_s;
}

QString BaziListItem::dateText(const Bazi& record) {
    const QString text = bazi_date_text::listText(record);
    return text.isEmpty() ? u"未记录出生时间"_s : text;
}

BaziListItem::BaziListItem(const Bazi& record, std::function<void()> onTap, QWidget* trailing, QWidget* parent)
    : QWidget(parent), m_record(record) {
    setObjectName(u"baziListItem"_s);
    namespace rows = case_list_rows;
    QList<QWidget*> lines;

    auto* head = new QWidget;
    auto* headRow = new QHBoxLayout(head);
    headRow->setContentsMargins(0, 0, 0, 0);
    headRow->setSpacing(metrics::kSpaceSm);
    QLabel* name = rows::rowText(nameText(record), kLinePx);
    name->setObjectName(u"baziItemName"_s);
    // Tests the record and not the shown text, so a case really named "未命名" is not muted.
    if (!record.name || record.name->isEmpty()) rows::mute(name);
    // Stretch 1 hands spare width to the name; the pillars have stretch 0.
    headRow->addWidget(name, 1);
    QLabel* siZhu = rows::rowText(record.siZhu.value_or(QString()), kLinePx);
    siZhu->setObjectName(u"baziItemSiZhu"_s);
    // The pillars keep their room; the name gives way.
    siZhu->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    siZhu->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    headRow->addWidget(siZhu);
    lines.append(rows::iconRow(MaterialIcon::badge, head));

    QStringList tags = record.tags.value_or(QStringList());
    // Blank tags go first: {"", "a"} shows one tag, and {""} leaves no tag line.
    tags.removeAll(QString());
    if (!tags.isEmpty()) lines.append(rows::iconRow(MaterialIcon::localOffer, rows::tagStrip(tags)));

    QLabel* date = rows::rowText(dateText(record), kDatePx);
    date->setObjectName(u"baziItemDate"_s);
    if (!record.date) rows::mute(date);
    lines.append(rows::iconRow(MaterialIcon::calendarToday, date, trailing));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(rows::caseCard(lines, std::move(onTap)));
}

}  // namespace qiwu::ui
