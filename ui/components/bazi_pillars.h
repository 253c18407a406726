// The four-pillar table of a bazi chart: the ten gods of the stems (with the
// person's gender in the day column), the stems, the branches and the ten
// gods of the branches, one column per pillar. Every cell explains itself on
// a tap; a stem or a branch explains its whole pillar.
//
// Thread: UI thread. An immutable view: its owner builds a new one when the
// chart changes. It wraps itself in its own bazi meaning scope, which hands
// its labels to an enclosing bazi scope (the chart panel's) when there is one.
#pragma once

#include <QStringList>
#include <QWidget>
#include <functional>

namespace qiwu::ui {

class ChartMeaningScope;

class BaziPillars : public QWidget {
    Q_OBJECT
public:
    // `pillars`, `stemGods` and `branchGods`: year, month, day and hour in
    // that order; `gender` 1 is male, anything else female. With
    // `onGenderTap` the gender cell is a plain text that calls it on a tap;
    // without it the gender cell is plain and explains nothing.
    BaziPillars(const QStringList& pillars, const QStringList& stemGods, const QStringList& branchGods, int gender,
                std::function<void()> onGenderTap = {}, QWidget* parent = nullptr);

    ChartMeaningScope* scope() const { return m_scope; }
    // The cell of a row ("gods", "stems", "branches", "branchGods") and
    // column (0 year … 3 hour); its object name is "bazi-<kind>-<column>".
    QWidget* cell(const QString& kind, int column) const;

private:
    ChartMeaningScope* m_scope;
};

}  // namespace qiwu::ui
