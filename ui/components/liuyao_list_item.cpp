/*
 * Turns one saved reading into a card of icon rows: headline, question, tags if there are some,
 * and date. The two static text builders need only the record and share castingDayText, which
 * picks the best day text the record allows. The constructor works from the record it is given,
 * keeps a copy for later reading, and hands the tap callback to the card.
 */
#include "components/liuyao_list_item.h"

#include <QLabel>
#include <QVBoxLayout>

#include "calendar/calendar_error.h"
#include "components/case_list_rows.h"
#include "components/vek_card.h"
#include "service/liuyao_chart.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu::ui {

namespace {

// Month and day of the cast; a damaged month and day shows as stored, and a
// case without either says so.
QString castingDayText(const Liuyao& record) {
    try {
        // An empty result is no error: control falls past the catch to the stored month and day,
        // then to the fixed notice.
        if (const auto day = liuyao_chart::castingDay(record)) return *day;
    } catch (const calendar::CalendarError&) {
        // A calendar error returns here at once, so the stored month-and-day text is not
        // consulted; without a date the result is empty.
        return record.date ? record.date->toString(u"yyyy-MM-dd HH:mm"_s) : QString();
    }
    if (record.ganZhiDate) return *record.ganZhiDate;
    return u"未记录起卦时间"_s;
}

}  // namespace

QString LiuyaoListItem::headline(const Liuyao& record) {
    QString text = castingDayText(record) + u'，' + record.zhuaGua;
    if (record.bianGua) text += u'之' + *record.bianGua;
    return text;
}

QString LiuyaoListItem::dateText(const Liuyao& record) {
    if (record.date) return record.date->toString(u"yyyy-MM-dd HH:mm"_s);
    return castingDayText(record);
}

LiuyaoListItem::LiuyaoListItem(const Liuyao& record, std::function<void()> onTap, QWidget* trailing, QWidget* parent)
    : QWidget(parent), m_record(record) {
    setObjectName(u"liuyaoListItem"_s);
    namespace rows = case_list_rows;
    QList<QWidget*> lines;
    QLabel* headlineText = rows::rowText(headline(record), 18);
    headlineText->setObjectName(u"liuyaoItemHeadline"_s);
    lines.append(rows::iconRow(MaterialIcon::badge, headlineText));
    QLabel* question = rows::rowText(record.question, 16);
    question->setObjectName(u"liuyaoItemQuestion"_s);
    lines.append(rows::iconRow(MaterialIcon::helpOutline, question));
    QStringList tags = record.tags.value_or(QStringList());
    // Empty strings go first, so a list holding nothing else counts as no tags and gets no row.
    tags.removeAll(QString());
    if (!tags.isEmpty()) lines.append(rows::iconRow(MaterialIcon::localOffer, rows::tagStrip(tags)));
    QLabel* date = rows::rowText(dateText(record), 14);
    date->setObjectName(u"liuyaoItemDate"_s);
    lines.append(rows::iconRow(MaterialIcon::calendarToday, date, trailing));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(rows::caseCard(lines, std::move(onTap)));
}

}  // namespace qiwu::ui
