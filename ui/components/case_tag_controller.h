// The tag input of the case panels: the case's tags as chips that wrap onto
// as many rows as they need, followed by a one-line field for the typed text,
// and its controller, which holds the tags. A blank or a comma, half- or
// full-width (or Enter), turns the typed text into a tag, by the one rule for
// what a tag is (utils/case_tags.h); a chip's close icon removes its tag.
//
// Thread: UI thread. The input does not own its controller; the controller
// must outlive it.
#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <optional>

class QLineEdit;

namespace qiwu::ui {

// The tags of one tag input: none before an input is attached, then a list.
class TagInputController : public QObject {
    Q_OBJECT
public:
    // `scrollAnimationMs`: how long a scrolling tag input takes to bring a
    // newly added tag into view.
    explicit TagInputController(int scrollAnimationMs = 300, QObject* parent = nullptr);

    const std::optional<QStringList>& tags() const { return m_tags; }
    int scrollAnimationMs() const { return m_scrollMs; }

    // Sets the tags an input starts with (none counts as empty).
    void attach(const std::optional<QStringList>& initial);
    // Adds a tag that is not blank and not there yet; true when added.
    bool addTag(const QString& tag);
    void removeTag(const QString& tag);

Q_SIGNALS:
    // The tags changed.
    void changed();

protected:
    std::optional<QStringList> m_tags;

private:
    int m_scrollMs;
};

// The scroll time the case panels give their tag controllers.
inline constexpr int kCaseTagScrollMs = 300;

class CaseTagController : public TagInputController {
    Q_OBJECT
public:
    using TagInputController::TagInputController;

    // Replaces the tags with `tags` (none counts as empty) and notifies once;
    // an equal list changes nothing and notifies nobody.
    void receive(const std::optional<QStringList>& tags);
};

class TagInput : public QWidget {
    Q_OBJECT
public:
    // Starts from `initial` (attached to the controller).
    TagInput(TagInputController* controller, const std::optional<QStringList>& initial, QWidget* parent = nullptr);

    QLineEdit* lineEdit() const { return m_edit; }
    // The chip of a tag; none when the tag is not shown.
    QWidget* chip(const QString& tag) const;
    // Takes the text still in the field as tags, as Enter would: a case saved
    // with a tag half typed keeps it.
    void finishTyping() { takeTyped(true); }
    // The tags as they would be once the typed text is taken, the field and
    // the controller left as they are.
    QStringList tagsWithTyped() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showTags();
    void takeTyped(bool all);

    QPointer<TagInputController> m_controller;
    class FlowLayout* m_flow;
    QLineEdit* m_edit;
};

}  // namespace qiwu::ui
