// The pieces of a case card in the liuyao and bazi lists: a row led by an
// icon, the text of a row, the sideways-scrolling strip of tag chips, and
// the tappable card that stacks the rows 8 apart.
//
// Thread: UI thread; the returned widgets are owned by whoever adds them.
#pragma once

#include <QStringList>
#include <QWidget>
#include <functional>

#include "components/material_icon.h"

class QLabel;

namespace qiwu::ui {

class VekCard;

namespace case_list_rows {

// `icon`, then `content` taking the row's width, then `trailing` (if any) at
// the row's end.
QWidget* iconRow(MaterialIcon icon, QWidget* content, QWidget* trailing = nullptr);

// A one-line text of the given pixel size (before text scaling), cut with an
// ellipsis when the row is too narrow.
QLabel* rowText(const QString& text, int pixelSize);

// Shows `label` in the muted text colour of the colour mode, now and after
// every switch of it.
void mute(QLabel* label);

// One pill-shaped chip per tag, in list order, scrolling sideways when they
// do not fit.
QWidget* tagStrip(const QStringList& tags);

// A card of `rows`, 8 apart, that runs `onTap` when tapped.
VekCard* caseCard(const QList<QWidget*>& rows, std::function<void()> onTap);

}  // namespace case_list_rows

}  // namespace qiwu::ui
