// The images a user attaches to chat messages: each is kept as a normalised
// PNG file of at most 4 MiB and at most 1600 pixels on its longest side,
// named by a fresh random id, in the folder "ai_images" of the
// application-support folder. Messages refer to an image by its id only; a
// model request turns the id into a data URL when it sends the image.
//
// Thread: the store is stateless; call it from the UI thread. Decoding,
// encoding and file work run on the background pool, so the futures finish
// there (await them with async::wait, or continue on a context object).
#pragma once

#include <QByteArray>
#include <QFuture>
#include <QString>
#include <functional>
#include <optional>

#include "model/ai_image.h"

namespace qiwu {

class AiImageStore {
public:
    static constexpr qint64 kMaxInputBytes = 20'971'520;  // a picked or imported file
    static constexpr qint64 kMaxStoredBytes = 4'194'304;  // a stored PNG
    // The shared store.
    static AiImageStore& instance();

    // The image's file: <application support>/ai_images/<id>.png; neither the
    // folder nor the file is created or looked for. AiRequestException
    // "图片记录无效，请重新选择图片。" for an id that is not 32 lowercase
    // hexadecimal characters.
    QString file(const AiImage& image) const;

    // "data:image/png;base64," and the whole file in standard Base64. Fails
    // with the id's error, "图片过大，请重新选择。" for a file over 4 MiB, and
    // "图片已丢失或无法读取，请重新选择图片。" when it is missing or unreadable.
    QFuture<QString> dataUrl(const AiImage& image) const;

    // Deletes the image's file when it exists. Never fails: an invalid id or a
    // failed deletion is dropped.
    QFuture<void> remove(const AiImage& image) const;
    // `remove` done on the calling thread before this returns, for work that
    // already runs on a worker of its own.
    void removeNow(const AiImage& image) const;

    // Asks the user for one image file: the chooser returns its path, or an
    // empty text when the user cancelled (none then). A file over 20 MiB
    // fails with "图片不能超过 20 MB，请缩小后重试。" before it is read;
    // otherwise it is read and imported. A file that cannot be read fails
    // with "无法读取图片，请选择有效的 JPG、PNG 或 WebP 图片。".
    using FileChooser = std::function<QString()>;
    QFuture<std::optional<AiImage>> pick(const FileChooser& choose) const;

    // Stores an encoded image (any format the image plugins read; the first
    // frame of an animation) as a PNG under a new id: the longest side is
    // tried at 1600, 1200 and 900 pixels (never enlarged) until the PNG is
    // at most 4 MiB. Fails with "图片不能超过 20 MB，请缩小后重试。" for more
    // than 20 MiB of input, "图片过大，请裁剪后重试。" when even the smallest
    // step is too large, and "无法读取图片，请选择有效的 JPG、PNG 或 WebP
    // 图片。" for anything else; a failed import leaves no file.
    QFuture<AiImage> importBytes(QByteArray bytes) const;
};

}  // namespace qiwu
