// Sideways paging through saved cases, one full page each, with one app bar
// per page: the page shown swipes with the pointer and settles on a page,
// or, when the platform asks for no animations, a drag of a fifth of the
// window (or a fast flick) jumps one page. Pages are built when first seen
// and kept, with everything typed into them, while other pages show. The
// pager's lock lets one save or delete run at a time, and no pointer input
// reaches the pager while it is held.
//
// Thread: UI thread. The pager owns its pages, app bar and lock; the lock is
// disposed with the pager.
#pragma once

#include <QPointer>
#include <QWidget>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "components/case_operation_lock.h"
#include "components/frame_animation.h"

namespace qiwu::ui {

// Whether the platform's accessibility settings ask for no animations (on
// Windows, "show animations in Windows" turned off); read anew each call.
bool platformReducesMotion();

struct CasePagerOptions {
    // The timers of the settling animation.
    std::shared_ptr<TimerSource> timers = TimerSource::system();
    // Whether animations are off; asked when the pager is made.
    std::function<bool()> reduceMotion = &platformReducesMotion;
};

// Brings `widget` into sight in every case pager it lies in (a page about to
// ask the user something).
void revealInCasePager(const QWidget* widget);

class CasePager : public QWidget {
    Q_OBJECT
public:
    using ItemBuilder = std::function<QWidget*(int index)>;
    using AppBarBuilder = std::function<QWidget*(int index)>;

    // Pages count from 0; `initialIndex` is shown first.
    // Requires: itemCount > 0 and 0 <= initialIndex < itemCount.
    CasePager(int itemCount, int initialIndex, ItemBuilder itemBuilder, AppBarBuilder appBarBuilder,
              CasePagerOptions options = {}, QWidget* parent = nullptr);
    ~CasePager() override;

    int itemCount() const { return m_count; }
    int currentIndex() const { return m_index; }
    CaseOperationLock* lock() const { return m_lock; }
    bool animationsOff() const { return m_animationsOff; }
    // The app bar of the page shown.
    QWidget* appBar() const { return m_appBar; }
    // The page at `index` once it has been built, else none.
    QWidget* page(int index) const;
    // The surface that shows the pages (and takes the drags).
    QWidget* pageView() const { return m_view; }

    // The page on screen is at rest: no drag or slide is going on, so
    // currentIndex() is the page the user sees. While a page slides into
    // place the app bar still belongs to the page that is leaving.
    bool isSettled() const { return !m_dragging && !m_settle.isRunning(); }

    // Shows page `index` at once (clamped), as the page-change does.
    void jumpToPage(int index);
    // Shows at once the page that holds `widget`; nothing when none does.
    void showPageOf(const QWidget* widget);

Q_SIGNALS:
    void currentIndexChanged(int index);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Sample {
        qint64 ms;
        double x;
    };
    void setOffset(double offset);
    void layoutPages();
    void ensurePage(int index);
    void pageChanged(int index);
    void updateBlocker();
    void beginDrag(QWidget* target);
    void endDrag();
    double velocity() const;
    void settle(double velocity);
    void jumpAfterDrag(double velocity);

    int m_count;
    int m_index;
    ItemBuilder m_itemBuilder;
    AppBarBuilder m_appBarBuilder;
    bool m_animationsOff;
    CaseOperationLock* m_lock;
    QWidget* m_inner;
    QWidget* m_appBarSlot;
    QPointer<QWidget> m_appBar;
    QWidget* m_view;
    QWidget* m_blocker;
    std::vector<QWidget*> m_pages;  // kept once built, null until then
    double m_offset;                // in pages: m_index while still
    FrameAnimation m_settle;

    // The pointer's press and drag.
    bool m_pressed = false;
    bool m_dragging = false;
    QPointer<QWidget> m_pressTarget;
    QPointF m_pressPos;
    double m_dragStartOffset = 0;
    double m_dragDistance = 0;
    std::deque<Sample> m_samples;
};

}  // namespace qiwu::ui
