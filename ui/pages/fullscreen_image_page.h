// Shows one image asset large, centred, with a button that saves it as a file
// of the user's choice ("wechat.jpg" suggested). A tap on the image closes
// the page. A missing asset shows a broken-image notice instead.
//
// Thread: UI thread. Pushed on the root navigator, which owns it.
#pragma once

#include <QWidget>
#include <functional>

class QPushButton;

namespace qiwu::ui {

class FullscreenImagePage : public QWidget {
    Q_OBJECT
public:
    // Asks where to save: returns the chosen path, or empty when cancelled.
    using SaveDialog =
        std::function<QString(QWidget* parent, const QString& title, const QString& suggestedName)>;

    // `asset`: the asset's path, e.g. "assets/images/wechat.jpg". Without a
    // dialog the platform's save dialog is used.
    explicit FullscreenImagePage(const QString& asset, SaveDialog saveDialog = {}, QWidget* parent = nullptr);

    bool imageLoaded() const { return m_loaded; }
    QPushButton* saveButton() const { return m_save; }

Q_SIGNALS:
    // The bytes were written to `path`.
    void saved(const QString& path);

private:
    void save();

    QString m_asset;
    SaveDialog m_saveDialog;
    QPushButton* m_save;
    bool m_loaded = false;
};

}  // namespace qiwu::ui
