// Material's exposed dropdown menu: an outlined field that shows the chosen
// entry, with an expand arrow; a click opens the menu of entries under it.
//
// Thread: UI thread; owned by its parent widget.
#pragma once

#include <QStringList>
#include <QWidget>

class QMenu;

namespace qiwu::ui {

class IconButton;
class OutlinedTextField;

class OutlinedDropdown : public QWidget {
    Q_OBJECT
public:
    explicit OutlinedDropdown(const QString& label, QWidget* parent = nullptr);

    // Replaces the entries; the current one becomes `current` (-1: none).
    void setEntries(const QStringList& entries, int current = -1);
    QStringList entries() const { return m_entries; }
    // Shows an entry without emitting `activated`.
    void setCurrentIndex(int index);
    int currentIndex() const { return m_current; }
    QString currentText() const { return m_entries.value(m_current); }

    OutlinedTextField* field() const { return m_field; }
    // The menu as it was last opened (its actions are the entries).
    QMenu* menu() const { return m_menu; }
    // Opens the menu under the field.
    void openMenu();

Q_SIGNALS:
    // The user chose the entry.
    void activated(int index);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    OutlinedTextField* m_field;
    IconButton* m_arrow;
    QMenu* m_menu;
    QStringList m_entries;
    int m_current = -1;
};

}  // namespace qiwu::ui
