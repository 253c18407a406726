/*
 * Draws a sheet with a drag handle and sizes it as a share of its parent's height.
 * showBottomSheet() hands it to the navigator as a pop-up route, and close() later finds that
 * route again through the widget.
 */
#include "components/bottom_sheet.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <algorithm>

#include "components/navigator.h"
#include "components/theme.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu::ui {
namespace {

constexpr int kHandleWidth = 32;
constexpr int kHandleHeight = 4;
constexpr int kHandleTop = 16;

}  // namespace

BottomSheet::BottomSheet(double heightShare, QWidget* parent)
    : QWidget(parent), m_share(std::clamp(heightShare, 0.0, 0.9)) {
    setObjectName(u"bottomSheet"_s);
    m_layout = new QVBoxLayout(this);
    // Starts the content below the painted handle, which is no child widget and takes no room in
    // the layout.
    m_layout->setContentsMargins(0, kHandleTop + kHandleHeight + metrics::kSpaceSm, 0, 0);
    m_layout->setSpacing(0);
}

void BottomSheet::close() {
    Navigator* nav = Navigator::of(this);
    // pop() acts on the top route, so without this check closing a covered sheet would remove the
    // page above it.
    if (Route* route = Navigator::routeOf(this); nav && route && route == nav->topRoute()) nav->pop();
}

QSize BottomSheet::sizeHint() const {
    const int windowHeight = parentWidget() ? parentWidget()->height() : 600;
    // A share of 0.5 in a parent 800 high gives 400; 600 stands in when there is no parent.
    return {640, int(windowHeight * m_share)};
}

void BottomSheet::paintEvent(QPaintEvent*) {
    const ColorScheme& c = Theme::current().colors();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double r = metrics::kRadiusDialog;
    QPainterPath shape;
    // Reaching r below the widget puts the lower rounded corners out of sight, leaving a square
    // bottom edge.
    shape.addRoundedRect(QRectF(0, 0, width(), height() + r), r, r);
    p.fillPath(shape, c.surfaceContainerLow);
    p.setPen(Qt::NoPen);
    p.setBrush(withOpacity(c.onSurfaceVariant, 0.4));
    p.drawRoundedRect(QRectF((width() - kHandleWidth) / 2.0, kHandleTop, kHandleWidth, kHandleHeight), 2, 2);
}

Route* showBottomSheet(const QWidget* context, BottomSheet* sheet, const QString& name) {
    Navigator* nav = Navigator::of(context);
    if (!nav) {
        delete sheet;
        return nullptr;
    }
    PopupOptions options;
    options.placement = PopupOptions::Placement::bottom;
    return nav->pushPopup(sheet, name, options);
}

}  // namespace qiwu::ui
