// The chat's card of one excerpt the assistant quoted from the user's books:
// the book's title, the PDF page, the excerpt with the asked words marked,
// and a button that opens the book at that page.
//
// Thread: UI thread; owned by the chat view that shows it.
#pragma once

#include <QList>
#include <QWidget>
#include <functional>
#include <utility>

#include "components/vek_card.h"

class QPushButton;

namespace qiwu::ui {

class ElidedText;

namespace book_source {
// Where `query` (trimmed) occurs in `text`: taken literally, ignoring letter
// case, left to right and without overlaps, as (start, length) pairs. None
// for a blank query.
QList<std::pair<int, int>> occurrences(const QString& text, const QString& query);
}  // namespace book_source

class AiBookSourceCard : public VekCard {
    Q_OBJECT
public:
    // Without `onOpen` the button is disabled.
    AiBookSourceCard(const QString& title, int page, const QString& text, const QString& query,
                     std::function<void()> onOpen = {}, QWidget* parent = nullptr);

    ElidedText* excerpt() const { return m_excerpt; }
    QPushButton* openButton() const { return m_open; }

private:
    struct Parts {
        QWidget* box;
        ElidedText* excerpt;
        QPushButton* open;
    };
    static Parts build(const QString& title, int page, const QString& text);
    AiBookSourceCard(Parts parts, const QString& title, int page, const QString& text, const QString& query,
                     std::function<void()> onOpen, QWidget* parent);

    ElidedText* m_excerpt;
    QPushButton* m_open;
};

}  // namespace qiwu::ui
