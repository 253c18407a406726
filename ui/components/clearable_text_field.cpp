/*
 * Wraps an outlined text field as a search field and gives it a clear button that shows only while
 * there is text. Typing reaches the owner as the textEdited signal and then as onChanged; a press
 * of the button arrives as clearRequested and then as onClear. The button's visibility is not
 * stored but worked out from the text on each change.
 */
#include "components/clearable_text_field.h"

#include <QLineEdit>
#include <QVBoxLayout>

#include "components/icon_button.h"
#include "components/outlined_text_field.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu::ui {

ClearableTextField::ClearableTextField(const QString& label, const QString& hint,
                                       std::function<void(const QString&)> onChanged, std::function<void()> onClear,
                                       QWidget* parent)
    : QWidget(parent), m_onChanged(std::move(onChanged)), m_onClear(std::move(onClear)) {
    setObjectName(u"clearableTextField"_s);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_field = new OutlinedTextField(this);
    m_field->setLabelText(label);
    m_field->setHintText(hint);
    m_field->setLeadingIcon(MaterialIcon::search);
    m_field->lineEdit()->setObjectName(u"clearableTextFieldEdit"_s);
    layout->addWidget(m_field);
    setFocusProxy(m_field);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    m_clear = new IconButton(MaterialIcon::close, u"清除"_s);
    m_clear->setObjectName(u"clearableTextFieldClear"_s);
    m_field->setTrailingWidget(m_clear);

    connect(m_field->lineEdit(), &QLineEdit::textEdited, this, [this](const QString& text) {
        Q_EMIT textEdited(text);
        if (m_onChanged) m_onChanged(text);
    });
    // Text set by the owner also shows or hides the button.
    connect(m_field->lineEdit(), &QLineEdit::textChanged, this, &ClearableTextField::updateClearButton);
    connect(m_clear, &IconButton::clicked, this, [this] {
        Q_EMIT clearRequested();
        if (m_onClear) m_onClear();
        // The text goes last, so both listeners can still read what is being dropped. clear()
        // raises textChanged, which hides the button, but not textEdited, so onChanged does not
        // run for it.
        m_field->lineEdit()->clear();
    });
    updateClearButton();
}

QLineEdit* ClearableTextField::lineEdit() const { return m_field->lineEdit(); }

QString ClearableTextField::text() const { return m_field->text(); }

void ClearableTextField::updateClearButton() { m_clear->setVisible(!m_field->text().isEmpty()); }

}  // namespace qiwu::ui
