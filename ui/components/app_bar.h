// Material's top app bar: a back button while the page can go back, the title
// (or a widget in its place, such as a search field) and action buttons.
//
// Thread: UI thread; owned by its page.
#pragma once

#include <QWidget>

class QHBoxLayout;
class QLabel;

namespace qiwu::ui {

class IconButton;

class AppBar : public QWidget {
    Q_OBJECT
public:
    explicit AppBar(const QString& title = {}, QWidget* parent = nullptr);

    void setTitle(const QString& title);
    QString title() const;
    // Puts `widget` where the title stands; the bar takes ownership.
    void setTitleWidget(QWidget* widget);
    // Appends an action at the end; the bar takes ownership.
    void addAction(QWidget* action);
    // Forces the back button on or off; by default it shows when the page's
    // route can be popped.
    void setShowBackButton(bool show);

    IconButton* backButton() const { return m_back; }

Q_SIGNALS:
    // The back button was pressed; after this the bar pops its route.
    void backRequested();

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void updateBackButton();

    QHBoxLayout* m_layout;
    IconButton* m_back;
    QLabel* m_title;
    QWidget* m_titleWidget = nullptr;
    int m_forcedBack = -1;  // -1 automatic, 0 hidden, 1 shown
};

}  // namespace qiwu::ui
