/*
 * Keeps images as PNG files named by a random id in the ai_images folder of the application
 * support directory. An import goes from pick through importBytes to encodeForStore, which turns,
 * shrinks and re-encodes the picture until it fits the stored limit; the id in the returned
 * AiImage is then the only link to the file. dataUrl, remove and removeNow go back from that id to
 * the path through file. Apart from removeNow, file reading, encoding, writing and deletion run on
 * workers, and failures arrive through the returned future.
 */
#include "service/ai_image_store.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QRandomGenerator>
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "service/ai_image_store_internal.h"
#include "service/ai_request_exception.h"
#include "utils/app_paths.h"
#include "utils/atomic_file.h"
#include "utils/future_util.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu {

namespace ai_image_store_detail {

// Shrinks to the longest side while keeping the proportions, and never enlarges. 4000x3000 with a
// limit of 2000 gives scale 0.5 and 2000x1500. Each side is at least 1, so 10000x2 with a limit of
// 1000 becomes 1000x1 rather than a height of 0.
QSize targetSize(QSize source, int longestSide) {
    const int longest = std::max(source.width(), source.height());
    const double scale = longest <= 0 ? 1.0 : std::min(1.0, double(longestSide) / double(longest));
    auto side = [scale](int n) { return std::max(1L, std::lround(double(n) * scale)); };
    return QSize(int(side(source.width())), int(side(source.height())));
}

// Tries the sizes in kLongestSides in order and returns the first PNG of at most maxBytes, so the
// order decides which size wins. An undecodable input throws runtime_error, while a picture too
// large at every size throws AiRequestException; importBytes relies on that difference to choose
// the user's message.
Encoded encodeForStore(const QByteArray& bytes, qint64 maxBytes) {
    QSize intrinsic;
    bool turned = false;
    {
        QBuffer buffer;
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        reader.setAutoTransform(true);
        intrinsic = reader.size();
        // The size comes from the header before any pixels are decoded; a format that reports no
        // size is refused too.
        if (!reader.canRead() || !intrinsic.isValid() || intrinsic.isEmpty())
            throw std::runtime_error("not an image");
        // A photo taken upright on a turned camera is stored as it is seen:
        // its decoded size is before the turn, the target after it.
        turned = reader.transformation().testFlag(QImageIOHandler::TransformationRotate90);
    }
    if (turned) intrinsic.transpose();

    Encoded last;
    for (const int side : kLongestSides) {
        const QSize target = targetSize(intrinsic, side);
        QImage frame;
        {
            // Reading consumes the buffer, so each size starts again from the original bytes
            // instead of scaling an already shrunken frame.
            QBuffer buffer;
            buffer.setData(bytes);
            buffer.open(QIODevice::ReadOnly);
            QImageReader reader(&buffer);
            reader.setAutoTransform(true);
            // Scaling happens before the automatic turn, so the size is given in unturned terms: a
            // target of 1500x2000 is requested as 2000x1500 and comes out as 1500x2000 once
            // turned.
            reader.setScaledSize(turned ? target.transposed() : target);
            frame = reader.read();
        }
        if (frame.isNull()) throw std::runtime_error("image decoding failed");
        QByteArray png;
        {
            QBuffer out(&png);
            out.open(QIODevice::WriteOnly);
            QImageWriter writer(&out, "png");
            if (!writer.write(frame)) throw std::runtime_error("png encoding failed");
        }
        last = Encoded{std::move(png), frame.size()};
        if (last.png.size() <= maxBytes) return last;
    }
    throw AiRequestException(u"图片过大，请裁剪后重试。"_s);
}

}  // namespace ai_image_store_detail

namespace {

const QString kUnreadableInput = u"无法读取图片，请选择有效的 JPG、PNG 或 WebP 图片。"_s;
// The sentence names the limit in figures, so it must change together with kMaxInputBytes.
const QString kInputTooLarge = u"图片不能超过 20 MB，请缩小后重试。"_s;

// Accepts exactly the form newImageId produces, 32 lowercase hex digits. Since the id becomes part
// of a file path, this also keeps slashes and dots out of it.
bool validId(const QString& id) {
    if (id.size() != 32) return false;
    return std::all_of(id.begin(), id.end(), [](QChar c) {
        return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
    });
}

// A stored image's file goes; one already gone, or that cannot go, is left.
void removeStoredFile(const QString& path) {
    if (QFileInfo::exists(path)) QFile::remove(path);
}

QString newImageId() {
    QString id;
    id.reserve(32);
    QRandomGenerator* secure = QRandomGenerator::system();
    // Sixteen random bytes, each written as two digits with a leading zero, so 10 becomes "0a" and
    // the length is always 32.
    for (int i = 0; i < 16; ++i) id += u"%1"_s.arg(secure->bounded(256), 2, 16, QChar(u'0'));
    return id;
}

}  // namespace

AiImageStore& AiImageStore::instance() {
    static AiImageStore store;
    return store;
}

QString AiImageStore::file(const AiImage& image) const {
    if (!validId(image.id())) throw AiRequestException(u"图片记录无效，请重新选择图片。"_s);
    return AppPaths::applicationSupportDir() + u"/ai_images/"_s + image.id() + u".png"_s;
}

QFuture<QString> AiImageStore::dataUrl(const AiImage& image) const {
    QString path;
    try {
        path = file(image);
    } catch (...) {
        // An invalid id is reported through the future like the read errors, so callers have one
        // place to handle failure.
        return QtFuture::makeExceptionalFuture<QString>(std::current_exception());
    }
    return future_util::runOnWorker([path]() -> QString {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) throw AiRequestException(u"图片已丢失或无法读取，请重新选择图片。"_s);
        if (f.size() > kMaxStoredBytes) throw AiRequestException(u"图片过大，请重新选择。"_s);
        // Read at most one byte past the limit: a file that grew since its
        // size was asked is refused, not sent.
        const QByteArray bytes = f.read(kMaxStoredBytes + 1);
        if (f.error() != QFileDevice::NoError)
            throw AiRequestException(u"图片已丢失或无法读取，请重新选择图片。"_s);
        if (bytes.size() > kMaxStoredBytes) throw AiRequestException(u"图片过大，请重新选择。"_s);
        return u"data:image/png;base64,"_s + QString::fromLatin1(bytes.toBase64());
    });
}

QFuture<void> AiImageStore::remove(const AiImage& image) const {
    // An invalid id counts as nothing to delete; testing it first also keeps file() from throwing
    // out of this call.
    if (!validId(image.id())) return QtFuture::makeReadyFuture();
    return future_util::runOnWorker([path = file(image)] { removeStoredFile(path); });
}

// Deletes on the calling thread, so the attempt is over when this returns, unlike remove().
void AiImageStore::removeNow(const AiImage& image) const {
    if (validId(image.id())) removeStoredFile(file(image));
}

QFuture<std::optional<AiImage>> AiImageStore::pick(const FileChooser& choose) const {
    using Result = std::optional<AiImage>;
    QString path;
    try {
        path = choose();
    } catch (...) {
        return QtFuture::makeExceptionalFuture<Result>(std::current_exception());
    }
    // An empty path means nothing was chosen and gives an empty result, not an error.
    if (path.isEmpty()) return QtFuture::makeReadyFuture(Result());
    const QFileInfo info(path);
    // Refuses a large file before reading it. A missing file reports size 0, passes here and fails
    // when the worker opens it.
    if (info.size() > kMaxInputBytes)
        return QtFuture::makeExceptionalFuture<Result>(std::make_exception_ptr(AiRequestException(kInputTooLarge)));
    // Captured as a plain pointer, so the store must outlive the pending import.
    const AiImageStore* self = this;
    const QFuture<QByteArray> reading = future_util::runOnWorker([path] {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) throw AiRequestException(kUnreadableInput);
        // Read one byte past the limit, so a file that grew since it
        // was chosen is still refused.
        QByteArray bytes = f.read(kMaxInputBytes + 1);
        if (f.error() != QFileDevice::NoError) throw AiRequestException(kUnreadableInput);
        // The extra byte is not tested here: importBytes sees a size above kMaxInputBytes and
        // refuses it.
        return bytes;
    });
    QObject* app = QCoreApplication::instance();
    const QFuture<AiImage> imported =
        future_util::thenUnwrap(app, reading, [self](const QByteArray& bytes) { return self->importBytes(bytes); });
    return future_util::then(app, imported, [](const AiImage& image) { return Result(image); });
}

QFuture<AiImage> AiImageStore::importBytes(QByteArray bytes) const {
    if (bytes.size() > kMaxInputBytes)
        return QtFuture::makeExceptionalFuture<AiImage>(std::make_exception_ptr(AiRequestException(kInputTooLarge)));
    const QString folder = AppPaths::applicationSupportDir() + u"/ai_images"_s;
    return future_util::runOnWorker([bytes = std::move(bytes), folder]() mutable -> AiImage {
        ai_image_store_detail::Encoded encoded;
        try {
            encoded = ai_image_store_detail::encodeForStore(bytes, kMaxStoredBytes);
        } catch (const AiRequestException&) {
            // Keeps the "too large" sentence; other decoding errors become the unreadable-image
            // one.
            throw;
        } catch (...) {
            throw AiRequestException(kUnreadableInput);
        }
        // Drops this task's hold on the input before writing, as only the encoded PNG is still
        // needed.
        bytes = QByteArray();
        const AiImage image(newImageId());
        const QString path = folder + u'/' + image.id() + u".png"_s;
        try {
            if (!QDir().mkpath(folder)) throw FileWriteError();
            writeFileAtomically(path, encoded.png);
        } catch (...) {
            // The id was made for this import alone, so removing the path cleans up a failed write
            // without touching another stored image.
            QFile::remove(path);
            throw AiRequestException(kUnreadableInput);
        }
        return image;
    });
}

}  // namespace qiwu
