// One saved bazi case in the list: the name and the pillars, the tags, and
// the birth moment (on the lunar calendar for a case entered so), on a card
// that opens the case. A case from elsewhere may lack a name, pillars or a
// birth moment; the card shows what the case has.
//
// Thread: UI thread; owned by the list.
#pragma once

#include <QWidget>
#include <functional>

#include "model/bazi.h"

namespace qiwu::ui {

class BaziListItem : public QWidget {
    Q_OBJECT
public:
    // `trailing` (optional, owned by the item) stands at the end of the birth
    // line: the entry that discusses this case with the assistant.
    BaziListItem(const Bazi& record, std::function<void()> onTap, QWidget* trailing = nullptr,
                 QWidget* parent = nullptr);

    const Bazi& record() const { return m_record; }

    // The name, or "未命名" when the case has none.
    static QString nameText(const Bazi& record);
    // The birth line, or "未记录出生时间" when the case has no birth moment.
    static QString dateText(const Bazi& record);

private:
    Bazi m_record;
};

}  // namespace qiwu::ui
