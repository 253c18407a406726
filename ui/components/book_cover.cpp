/*
 * Shows a book's cover that arrives asynchronously. Each request takes a new number, clears the
 * image and asks the library; the answer is used only if its number is still the latest. Painting
 * depends on the image alone: null draws the icon, anything else is fitted into the box.
 */
#include "components/book_cover.h"

#include <QPainter>
#include <QPainterPath>

#include "components/material_icon.h"
#include "components/theme.h"
#include "service/local_book_library.h"
#include "utils/future_util.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu::ui {
namespace {

constexpr double kCoverRadius = 4;

}  // namespace

BookCover::BookCover(const LibraryBook& book, LocalBookLibrary& library, QWidget* parent)
    : QWidget(parent), m_book(book), m_library(&library) {
    setObjectName(u"bookCover"_s);
    setFixedSize(kSize);
    // Only a picture of the title the row already reads out.
    setAccessibleName(QString());
    setFocusPolicy(Qt::NoFocus);
    request();
}

void BookCover::setBook(const LibraryBook& book, LocalBookLibrary& library) {
    // Compared before the members are overwritten; the same book from the same library keeps its
    // image and does not flash back to the icon.
    const bool again = book.id != m_book.id || &library != m_library;
    m_book = book;
    m_library = &library;
    if (again) request();
}

void BookCover::request() {
    const quint64 request = ++m_request;
    // Dropped at once, so the previous book's cover never stands for the new one while the answer
    // is pending.
    m_image = QImage();
    update();
    future_util::whenFinished(this, m_library->coverFile(m_book),
                              [this, request](const QFuture<std::optional<QString>>& answer) {
                                  // If request 2 starts while 1 is pending, answer 1 finds 1 != 2
                                  // and leaves without touching the image or emitting settled().
                                  if (request != m_request) return;
                                  std::optional<QString> file;
                                  try {
                                      file = future_util::awaitResult(answer);
                                  } catch (...) {
                                      // The library answers "none" rather than
                                      // failing; anything else keeps the icon.
                                  }
                                  // An undecodable file leaves a null image: the icon stays.
                                  if (file) m_image = QImage(*file);
                                  update();
                                  Q_EMIT settled();
                              });
}

void BookCover::paintEvent(QPaintEvent*) {
    const ColorScheme& c = Theme::current().colors();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), kCoverRadius, kCoverRadius);
    // The clip rounds the corners of the background and the cover alike.
    p.setClipPath(shape);
    p.fillRect(rect(), c.surfaceContainerHighest);
    if (m_image.isNull()) {
        paintMaterialIcon(p, QRectF(rect().center() - QPointF(12, 12), QSizeF(24, 24)), MaterialIcon::book,
                          c.onSurfaceVariant);
        return;
    }
    // Fits the whole cover without cropping: a 100 by 200 image becomes 32 by 64 and starts at x =
    // 8, with the background showing on both sides.
    QSizeF fitted = QSizeF(m_image.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
    const QRectF target(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
    p.drawImage(target, m_image);
}

}  // namespace qiwu::ui
