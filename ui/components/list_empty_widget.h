// The placeholder of an empty list: a title, a subtitle below it, centred;
// a click anywhere on it runs the list's add action.
//
// Thread: UI thread.
#pragma once

#include <QWidget>
#include <functional>

class QLabel;

namespace qiwu::ui {

class ListEmptyWidget : public QWidget {
    Q_OBJECT
public:
    ListEmptyWidget(const QString& title, const QString& subtitle, std::function<void()> onTap = {},
                    QWidget* parent = nullptr);

    QLabel* titleLabel() const { return m_title; }
    QLabel* subtitleLabel() const { return m_subtitle; }

Q_SIGNALS:
    void tapped();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QLabel* m_title;
    QLabel* m_subtitle;
    std::function<void()> m_onTap;
    bool m_pressed = false;
};

}  // namespace qiwu::ui
