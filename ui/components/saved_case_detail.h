// A saved case as its case page opens it: the editor is built once from the
// first stored record and kept from then on, with the user's input in it,
// even when the case is deleted, replaced or can no longer be read; a
// banner above it says so. Before that, the detail shows a spinner, a retry
// button or the note that the case is gone. A note the sync left on the case
// (service/sync_notice.h) shows in the banner until the user closes it or,
// when this device's version was kept, brings that version back with
// "撤销这次同步".
//
// Thread: UI thread. The container must outlive the detail.
#pragma once

#include <QPointer>
#include <QWidget>
#include <exception>
#include <functional>
#include <optional>

#include "providers/case_record_provider.h"
#include "service/sync_notice.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace qiwu::ui {

class IconButton;

class SavedCaseDetail : public QWidget {
    Q_OBJECT
public:
    // Builds the editor (the case form with its chart panel) for the first
    // record, with the key the panel follows and saves through.
    using Builder = std::function<QWidget*(const CaseModel& record, const SavedCaseKey& key)>;

    // `type` is "bazi" or "liuyao".
    SavedCaseDetail(ProviderContainer& container, qint64 id, QString type, Builder builder, QWidget* parent = nullptr);

    // The editor, once built.
    QWidget* editor() const { return m_editor; }
    // The banner's text; empty while none shows.
    QString bannerText() const;
    // The key the detail follows (made at the first build).
    const SavedCaseKey& key() const { return *m_key; }

private:
    void follow();
    void show(const AsyncValue<std::optional<CaseModel>>& state);
    void setContent(QWidget* content);
    void colourBanner();
    void retry();
    // The store the detail reads and writes through, once it is there.
    std::shared_ptr<CaseStore> readyStore() const;
    void readNotice();
    void showBanner(const QString& text, bool undoable, bool closable);
    void undoSync();
    void failUndo(std::exception_ptr error, bool retryable);
    void closeNotice();

    ProviderContainer& m_container;
    qint64 m_id;
    QString m_type;
    Builder m_builder;
    std::optional<SavedCaseKey> m_key;
    QPointer<QObject> m_watch;  // ends the watch of the current key when deleted
    QPointer<QWidget> m_editor;
    QWidget* m_banner;
    QLabel* m_bannerText;
    QPushButton* m_bannerUndo;
    IconButton* m_bannerClose;
    std::optional<sync_notice::Notice> m_notice;  // the sync's note on this case
    QString m_undoFailure;  // why bringing this device's version back failed
    bool m_undoRetryable = false;  // whether a second try may succeed (not when the case moved on)
    QWidget* m_content;  // "case-content": the editor once built, else the state shown before
    QVBoxLayout* m_contentLayout;
};

// A detail whose builder takes the record as the page's own type.
template <class T>
SavedCaseDetail* makeSavedCaseDetail(ProviderContainer& container, qint64 id, QString type,
                                     std::function<QWidget*(const T&, const SavedCaseKey&)> builder,
                                     QWidget* parent = nullptr) {
    return new SavedCaseDetail(
        container, id, std::move(type),
        [builder = std::move(builder)](const CaseModel& record, const SavedCaseKey& key) -> QWidget* {
            const T* typed = std::get_if<T>(&record);
            return typed ? builder(*typed, key) : nullptr;
        },
        parent);
}

}  // namespace qiwu::ui
