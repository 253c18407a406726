// The cover thumbnail of one book of the library: a 48 by 64 box with
// slightly rounded corners that shows the book's cover image, or a book icon
// while the cover is asked for, when there is none and when its file cannot
// be read.
//
// Thread: UI thread. The library must outlive the cover.
#pragma once

#include <QImage>
#include <QWidget>

#include "model/library_book.h"

namespace qiwu {
class LocalBookLibrary;
}

namespace qiwu::ui {

class BookCover : public QWidget {
    Q_OBJECT
public:
    static constexpr QSize kSize{48, 64};

    // Asks the library for the cover at once.
    BookCover(const LibraryBook& book, LocalBookLibrary& library, QWidget* parent = nullptr);

    // Asks again only when the book's id or the library differs.
    void setBook(const LibraryBook& book, LocalBookLibrary& library);

    // The image shown; null while the icon shows.
    const QImage& image() const { return m_image; }

    QSize sizeHint() const override { return kSize; }

Q_SIGNALS:
    // The cover request has answered (with an image or not).
    void settled();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void request();

    LibraryBook m_book;
    LocalBookLibrary* m_library;
    QImage m_image;
    quint64 m_request = 0;  // answers of an earlier request are dropped
};

}  // namespace qiwu::ui
