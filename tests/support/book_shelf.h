// Test fixture: a local PDF library for the book tools in the test's own
// folder, whose books are stand-in files with any page count, and whose page
// texts come from the test (a function per book) through a stream that
// behaves as the real one does: one page at a time, never inside listen,
// pause, resume or cancel, nothing while paused. The stream records the
// pages it served, so a test sees where reading stopped. Timers are manual:
// no deadline or periodic check ever fires on its own.
#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <functional>
#include <memory>

#include "agent/book_tools.h"
#include "service/local_book_library.h"
#include "support/manual_timer_source.h"

namespace qiwu::test {

class BookShelf {
public:
    using PageText = std::function<QString(int page)>;

    // A library in `folder` (created when missing).
    explicit BookShelf(const QString& folder);
    ~BookShelf();

    // Imports a stand-in book and gives every page the text `text` makes;
    // ends the test program when the import fails.
    LibraryBook add(const QString& title, int pageCount, PageText text = {},
                    const QString& category = QStringLiteral("其它"));
    // Imports a real PDF of `pageCount` pages, read by the real text stream
    // only through tools of its own (BookTools over library()).
    LibraryBook addFile(const QString& title, const QString& path, int pageCount);

    LocalBookLibrary& library() { return *m_library; }
    // The book tools over this library and these texts.
    std::shared_ptr<BookTools> tools() const { return m_tools; }
    // Page numbers served by every stream so far, in order.
    const QList<int>& served() const { return *m_served; }
    void clearServed() { m_served->clear(); }

private:
    LibraryBook import(const QString& title, const QString& path, int pageCount, const QString& category);

    QString m_folder;
    int m_pageCount = 1;
    int m_added = 0;
    std::unique_ptr<LocalBookLibrary> m_library;
    std::shared_ptr<QHash<QString, PageText>> m_texts;
    std::shared_ptr<QList<int>> m_served;
    std::shared_ptr<ManualTimerSource> m_timers;
    std::shared_ptr<BookTools> m_tools;
};

}  // namespace qiwu::test
