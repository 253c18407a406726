// The thumbnail of a chat image in a message or the composer: the image
// scaled to fill its box; a tap opens the full-window preview
// ("/ai-image-preview") on the nearest navigator. An id the store refuses, or
// a file that is gone or not an image, shows "图片无法读取" instead (a file
// that cannot be decoded still opens the preview, which says the same).
//
// Thread: UI thread. The container must outlive the view.
#pragma once

#include <QImage>
#include <QPointer>
#include <QWidget>
#include <optional>

#include "components/ai_image_preview.h"
#include "model/ai_image.h"

namespace qiwu {
class ProviderContainer;
}

namespace qiwu::ui {

class AiImageView : public QWidget {
    Q_OBJECT
public:
    static constexpr auto kPreviewRoute = "/ai-image-preview";

    AiImageView(ProviderContainer& container, AiImage image, AiImagePreviewPage::Options previewOptions = {},
                QWidget* parent = nullptr);

    const AiImage& image() const { return m_image; }
    // Shows another image; the same id keeps what was loaded.
    void setImage(const AiImage& image);

    // The file is known and being decoded.
    bool isLoading() const { return m_loading; }
    bool showsUnreadable() const { return !m_loading && m_thumbnail.isNull(); }
    // The preview this thumbnail opened, while it is up.
    AiImagePreviewPage* preview() const { return m_preview; }
    // Opens the preview (when there is a file to show).
    void open();

    QSize sizeHint() const override { return {120, 120}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void load();

    ProviderContainer& m_container;
    AiImage m_image;
    AiImagePreviewPage::Options m_previewOptions;
    std::optional<QString> m_file;  // none when the store refuses the id
    QImage m_thumbnail;
    bool m_loading = false;
    int m_generation = 0;
    QPointer<AiImagePreviewPage> m_preview;
};

}  // namespace qiwu::ui
