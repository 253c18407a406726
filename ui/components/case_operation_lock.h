// One save or delete at a time in a case pager: the lock the pager hands to
// all its pages, the scope through which a page finds it, and the actions
// through which the pager's delete button reaches the page on screen.
//
// Thread: UI thread. The lock is a flag with notification, not a thread
// lock. The pager owns the lock and the scope; a page and its browser share
// the page's actions, so either may go first.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>

namespace qiwu::ui {

class CaseOperationLock : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    bool busy() const { return m_busy; }
    bool disposed() const { return m_disposed; }

    // False when busy or disposed; otherwise takes the lock (diagnostics
    // event caseLock 1), tells the listeners and answers true.
    bool acquire();
    // Gives the lock back (caseLock 0 when it was taken) and tells the
    // listeners unless disposed, also when it was not taken.
    void release();
    // Ends the lock for good (caseLock 2 when taken): acquire answers false
    // from now on, and listeners hear nothing more. busy keeps its value, so a
    // release after this still records its 0.
    void dispose();

Q_SIGNALS:
    // The lock was taken or given back.
    void changed();

private:
    bool m_busy = false;
    bool m_disposed = false;
};

// Lays its child out in full and carries the lock for every page below it.
class CaseOperationScope : public QWidget {
    Q_OBJECT
public:
    // Takes ownership of `child`; the lock is not owned.
    CaseOperationScope(CaseOperationLock* lock, QWidget* child, QWidget* parent = nullptr);

    CaseOperationLock* lock() const { return m_lock; }

    // The lock of the nearest enclosing scope; none outside a pager.
    static CaseOperationLock* maybeOf(const QWidget* context);

private:
    QPointer<CaseOperationLock> m_lock;
};

// The delete handler of one page of a pager.
class CasePageActions {
public:
    // The page sets it when made and clears it when it goes.
    std::function<void()> onDelete;

    // Runs onDelete when set; otherwise nothing.
    void deleteCase() const {
        if (onDelete) onDelete();
    }
};

}  // namespace qiwu::ui
