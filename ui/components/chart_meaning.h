// Tap-to-explain chart texts. A ChartMeaningScope wraps a whole chart and owns
// the one explanation card that may be open over it; a MeaningText is a chart
// label that registers with the nearest scope and, when the chart glossary has
// something to say about it, becomes a button whose tap opens the card next to
// it. The card lies over the page: it can be dragged and zoomed (Ctrl+wheel
// or a pinch), and closes on a tap elsewhere, on Escape and on Back.
//
// Thread: UI thread. A scope owns its child; labels are owned by their parents
// and may outlive or precede their scope. The card belongs to the scope and
// goes with it.
#pragma once

#include <QFont>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <optional>

#include "components/state_layer.h"
#include "service/chart_glossary.h"

class QLabel;

namespace qiwu::ui {

class MeaningOverlay;
class MeaningText;
class Route;

class ChartMeaningScope : public QWidget {
    Q_OBJECT
public:
    // `bazi`: the bazi domain; otherwise the liuyao domain. Starts loading the
    // glossary; its result is not waited for.
    explicit ChartMeaningScope(QWidget* child, bool bazi, QWidget* parent = nullptr);
    ~ChartMeaningScope() override;

    QWidget* child() const { return m_child; }
    bool isBazi() const { return m_bazi; }
    ChartDomain domain() const { return m_bazi ? ChartDomain::bazi : ChartDomain::liuyao; }

    // The scope whose card serves the labels inside this one: the nearest
    // enclosing scope of the same domain, else this scope itself.
    ChartMeaningScope* servingScope() const;

    // Opens the explanation of `label` next to it, replacing any open card.
    // Waits for the glossary when it is still loading; a later show or close
    // wins over a show that is still waiting. Shows nothing (and closes the
    // open card) when the label's terms explain nothing or it is not shown.
    void showMeaning(MeaningText* label);
    // Closes the open card, if any, and cancels any show still waiting.
    void closeMeaning();

    // The open card (object name "chart-meaning-card"), or null.
    QWidget* card() const;
    // The labels registered with this scope, oldest first.
    QList<MeaningText*> texts() const;

Q_SIGNALS:
    // The card opened or closed.
    void cardChanged();

protected:
    bool event(QEvent* event) override;

private:
    friend class MeaningText;
    friend class MeaningOverlay;

    void registerText(MeaningText* text);
    void unregisterText(MeaningText* text);
    void present(quint64 generation, QPointer<MeaningText> label, std::shared_ptr<const ChartGlossary> glossary);
    void tapOutside(QPoint globalPos);
    void followNavigator();
    void routesChanged();
    bool isOnCurrentPage() const;
    QWidget* overlayHost() const;

    QWidget* m_child;
    bool m_bazi;
    QList<QPointer<MeaningText>> m_texts;
    QPointer<MeaningOverlay> m_overlay;
    QPointer<Route> m_historyRoute;
    int m_historyEntry = 0;
    QPointer<QWidget> m_focusBefore;
    QMetaObject::Connection m_navigatorConnection;
    quint64 m_generation = 0;
};

struct MeaningTextOptions {
    // Matched against the glossary instead of the shown text.
    std::optional<QString> lookupText;
    // The terms to explain; when given (even empty) nothing is matched.
    std::optional<QList<GlossaryTerm>> terms;
    // Categories the text is matched in, in tie-breaking order.
    QStringList categories;
    std::optional<QFont> font;
    std::optional<QColor> color;
    Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter;
};

class MeaningText : public StateLayer<QWidget> {
    Q_OBJECT
public:
    explicit MeaningText(const QString& text, MeaningTextOptions options = {}, QWidget* parent = nullptr);
    ~MeaningText() override;

    QString text() const;
    void setText(const QString& text);
    void setOptions(MeaningTextOptions options);
    const MeaningTextOptions& options() const { return m_options; }

    // The scope this label is registered with, or null.
    ChartMeaningScope* scope() const { return m_scope; }
    // Whether a tap opens an explanation: inside a scope, not blank, and its
    // terms resolve to a line (or the glossary is still loading).
    bool isTappable() const { return m_tappable; }
    // The terms a tap explains: the given ones, else those matched now (none
    // until the glossary is loaded).
    QList<GlossaryTerm> currentTerms(const ChartGlossary& glossary) const;

    QLabel* label() const { return m_label; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    friend class ChartMeaningScope;

    void attachToScope();
    void refresh();
    void applyStyle();

    QLabel* m_label;
    MeaningTextOptions m_options;
    QPointer<ChartMeaningScope> m_scope;
    bool m_tappable = false;
    bool m_pressed = false;
};

}  // namespace qiwu::ui
