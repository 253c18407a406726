// A saved case as its case page opens it: the editor is built once from the
// first stored record and kept from then on, with the user's input in it,
// even when the case is deleted, replaced or can no longer be read; a
// banner above it says so. Before that, the detail shows a spinner, a retry
// button or the note that the case is gone.
//
// Thread: UI thread. The container must outlive the detail.
#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

#include "providers/case_record_provider.h"

class QLabel;
class QVBoxLayout;

namespace qiwu::ui {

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
    void takeNotice();

    ProviderContainer& m_container;
    qint64 m_id;
    QString m_type;
    Builder m_builder;
    std::optional<SavedCaseKey> m_key;
    QPointer<QObject> m_watch;  // ends the watch of the current key when deleted
    QPointer<QWidget> m_editor;
    QLabel* m_banner;
    QString m_notice;  // the sync's note on this case, once taken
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
