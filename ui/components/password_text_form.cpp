/*
 * Puts a line edit and an eye button into one form field whose text starts hidden. A click on the
 * button flips m_shown, and applyShown derives the echo mode, the icon and the tooltip from that
 * flag, so the three stay in step. The rule runs when the owner calls validate(), not while the
 * user types.
 */
#include "components/password_text_form.h"

#include <QLineEdit>
#include <QVBoxLayout>

#include "components/icon_button.h"
#include "components/outlined_text_field.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu::ui {

PasswordFormField::PasswordFormField(const QString& label, const QString& hint, Validator validator,
                                     QWidget* parent)
    : QWidget(parent), m_validator(std::move(validator)) {
    setObjectName(u"passwordFormField"_s);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_field = new OutlinedTextField(this);
    m_field->setLabelText(label);
    m_field->setHintText(hint);
    m_field->lineEdit()->setObjectName(u"passwordFormFieldEdit"_s);
    layout->addWidget(m_field);
    setFocusProxy(m_field);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    m_toggle = new IconButton(MaterialIcon::visibility, u"显示密码"_s);
    m_toggle->setObjectName(u"passwordVisibilityButton"_s);
    m_field->setTrailingWidget(m_toggle);
    connect(m_toggle, &IconButton::clicked, this, [this] {
        m_shown = !m_shown;
        applyShown();
    });
    // Brings the edit and the button in line with m_shown, which starts false. Without this call
    // the edit would keep the echo mode it was built with until the first click.
    applyShown();
}

QLineEdit* PasswordFormField::lineEdit() const { return m_field->lineEdit(); }

QString PasswordFormField::text() const { return m_field->text(); }

bool PasswordFormField::validate() {
    // Calling an empty std::function throws, so a field built without a rule is tested first and
    // counts as valid.
    const std::optional<QString> message = m_validator ? m_validator(text()) : std::nullopt;
    m_field->setErrorText(message.value_or(QString()));
    return !message.has_value();
}

void PasswordFormField::applyShown() {
    m_field->lineEdit()->setEchoMode(m_shown ? QLineEdit::Normal : QLineEdit::Password);
    // The struck-through eye offers hiding a shown password; the open eye
    // offers showing a hidden one.
    m_toggle->setMaterialIcon(m_shown ? MaterialIcon::visibilityOff : MaterialIcon::visibility);
    const QString tip = m_shown ? u"隐藏密码"_s : u"显示密码"_s;
    m_toggle->setToolTip(tip);
    m_toggle->setAccessibleName(tip);
}

}  // namespace qiwu::ui
