// One saved liuyao case in the list: the month and day with the hexagrams,
// the question, the tags, and the casting time, on a card that opens the case.
//
// Thread: UI thread; owned by the list.
#pragma once

#include <QWidget>
#include <functional>

#include "model/liuyao.h"

namespace qiwu::ui {

class LiuyaoListItem : public QWidget {
    Q_OBJECT
public:
    // `trailing` (optional, owned by the item) stands at the end of the date
    // line: the entry that discusses this case with the assistant.
    LiuyaoListItem(const Liuyao& record, std::function<void()> onTap, QWidget* trailing = nullptr,
                   QWidget* parent = nullptr);

    // "辛卯月丙子日，天风姤之乾为天": the month and day of the cast (of its moment by
    // the exact pillars, else as stored), "，", the main hexagram and, when a
    // line moves, "之" and the changed one.
    static QString headline(const Liuyao& record);
    // The casting moment as "yyyy-MM-dd HH:mm", else the month and day.
    static QString dateText(const Liuyao& record);

    const Liuyao& record() const { return m_record; }

private:
    Liuyao m_record;
};

}  // namespace qiwu::ui
