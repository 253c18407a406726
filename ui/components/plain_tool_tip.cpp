/*
 * Escapes the text before wrapping it, so the paragraph tag added here is the only markup.
 */
#include "components/plain_tool_tip.h"

#include <QTextDocument>

namespace qiwu::ui {

QString plainToolTip(const QString& text) {
    if (!Qt::mightBeRichText(text)) return text;
    return QStringLiteral("<p style=\"white-space:pre-wrap\">") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

}  // namespace qiwu::ui
