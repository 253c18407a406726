// Stands in for a tab's page until that page is built: the tab's title in the
// app bar and a notice that the page is still to come.
//
// Thread: UI thread.
#pragma once

#include <QWidget>

namespace qiwu::ui {

class TabPlaceholderPage : public QWidget {
    Q_OBJECT
public:
    explicit TabPlaceholderPage(const QString& title, QWidget* parent = nullptr);
};

}  // namespace qiwu::ui
