// A check box followed by its label, starting unticked, that reports each
// change of its state.
//
// Thread: UI thread. Owns the label.
#pragma once

#include <QWidget>
#include <functional>

class QCheckBox;

namespace qiwu::ui {

class CheckboxLabel : public QWidget {
    Q_OBJECT
public:
    CheckboxLabel(QWidget* label, std::function<void(bool)> onChanged, QWidget* parent = nullptr);
    // A plain text label.
    CheckboxLabel(const QString& label, std::function<void(bool)> onChanged, QWidget* parent = nullptr);

    bool isChecked() const;
    QCheckBox* checkBox() const { return m_box; }

Q_SIGNALS:
    void changed(bool checked);

private:
    QCheckBox* m_box;
    std::function<void(bool)> m_onChanged;
};

}  // namespace qiwu::ui
