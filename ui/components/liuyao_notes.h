// What the user writes on the panel of a fresh liuyao cast: the question, the
// notes and the tags. The liuyao page keeps it when "返回" leads back to the
// casting input and puts it on the next panel.
//
// Thread: a plain value.
#pragma once

#include <QString>
#include <QStringList>

namespace qiwu::ui {

struct LiuyaoNotes {
    QString question;
    QString summary;
    QStringList tags;

    bool isEmpty() const { return question.isEmpty() && summary.isEmpty() && tags.isEmpty(); }
};

}  // namespace qiwu::ui
