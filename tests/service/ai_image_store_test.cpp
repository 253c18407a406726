// Chat images: ids, the size limits of picked, imported and sent files, the
// longest-side steps and their fallback, PNG out of any readable format,
// and nothing left behind by a failed import.
#include "service/ai_image_store.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include "support/test_registry.h"

#include "service/ai_image_store_internal.h"
#include "service/ai_request_exception.h"
#include "support/request_outcome.h"
#include "utils/app_paths.h"
#include "utils/json_util.h"

using namespace qiwu;
using namespace qiwu::test;
using namespace Qt::Literals::StringLiterals;

namespace {

// One bound in milliseconds for every store job here. It is generous because the larger imports
// decode and re-encode pictures of 12 million pixels.
constexpr int kImageWaitMs = 60000;

// Waits for a store job while the event loop keeps running, so a step that has to come back to
// this thread can still finish. The future returned is finished but may hold an exception:
// result() then rethrows it, and outcomeOf() turns it into something to compare.
template <class T>
QFuture<T> settledImageJob(QFuture<T> f) {
    // A timeout ends the whole run, because the QtTest check macros cannot return from a function
    // that has a result.
    if (!QTest::qWaitFor([&] { return f.isFinished(); }, kImageWaitMs)) qFatal("future did not finish");
    return f;
}

QByteArray encoded(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // save() returns false when Qt has no writer for the format, so a machine without the WebP
    // plugin stops here and not in a confusing later comparison.
    if (!image.save(&buffer, format)) qFatal("cannot encode the fixture");
    return bytes;
}

// Noise does not compress: the PNG size follows the pixel count.
QImage noise(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    // The fixed seed gives the same pixels on each run, which keeps the size step chosen for a
    // picture repeatable.
    QRandomGenerator random(20);
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
        // The top byte stays 0xff, as Format_RGB32 expects; only the 24 colour bits are random.
        for (int x = 0; x < w; ++x) line[x] = 0xff000000u | (random.generate() & 0xffffffu);
    }
    return image;
}

// Large flat areas, as a photo of a page: its PNG stays small.
QImage smooth(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
        // A chequerboard of 64-pixel squares: (63, 0) sums to 0 and is dark, (64, 0) sums to 1 and
        // is light, (64, 64) sums to 2 and is dark again.
        for (int x = 0; x < w; ++x) line[x] = ((x / 64 + y / 64) % 2) ? 0xffe0d0c0u : 0xff203040u;
    }
    return image;
}

// Makes a file of an exact size without building its content in memory. resize() fills it with
// zero bytes, which the expected data URL in dataUrlLimit() relies on.
QString writeFile(const QString& path, qint64 size) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || !f.resize(size)) qFatal("cannot write the fixture");
    return path;
}

// A directory that does not exist yet lists as empty, so this also works before the first import.
QStringList storedFiles() {
    return QDir(AppPaths::applicationSupportDir() + u"/ai_images"_s).entryList(QDir::Files);
}

}  // namespace

// The store is one shared instance, but each test function and each data row starts in a new,
// empty root. Exact file counts are therefore possible, and no test may expect a file from an
// earlier one.
class AiImageStoreTest : public QObject {
    Q_OBJECT
private slots:
    void init();

    void idsAreThirtyTwoLowercaseHexDigits_data();
    void idsAreThirtyTwoLowercaseHexDigits();
    void dataUrlLimit();
    void pickLimitAndCancel();
    void importStoresPngUnderANewId_data();
    void importStoresPngUnderANewId();
    void failedImportLeavesNoFile();
    void targetSizes_data();
    void targetSizes();
    void smallerStepsWhenThePngIsTooLarge();

private:
    // Owns the current root; replacing it deletes the previous directory with everything stored in
    // it.
    std::unique_ptr<QTemporaryDir> m_dir;
    AiImageStore& m_store = AiImageStore::instance();
};

void AiImageStoreTest::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    AppPaths::setOverrideRoot(m_dir->path());
}

void AiImageStoreTest::idsAreThirtyTwoLowercaseHexDigits_data() {
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("valid");
    QTest::newRow("32 a") << QString(32, u'a') << true;
    QTest::newRow("digits and a-f") << u"0123456789abcdef0123456789abcdef"_s << true;
    QTest::newRow("an uppercase letter") << u"0123456789ABCDEF0123456789abcdef"_s << false;
    QTest::newRow("31 characters") << QString(31, u'a') << false;
    // This is exactly 32 characters long, so the length check alone would let it through; the
    // characters have to be checked too.
    QTest::newRow("a path") << u"../../../../etc/passwd0000000000"_s << false;
}

void AiImageStoreTest::idsAreThirtyTwoLowercaseHexDigits() {
    QFETCH(QString, id);
    QFETCH(bool, valid);
    const AiImage image(id);
    const QString invalid = u"图片记录无效，请重新选择图片。"_s;
    if (valid) {
        // file() only builds the path: nothing has been stored under this id.
        QCOMPARE(m_store.file(image), AppPaths::applicationSupportDir() + u"/ai_images/"_s + id + u".png"_s);
        // The message part names the picture by id and carries no bytes. Comparing the dumped text
        // also pins the key order, "url" before "contentType".
        QCOMPARE(QString::fromStdString(image.mediaPart().dump()),
                 uR"({"media":{"url":"vek-image:%1","contentType":"image/png"}})"_s.arg(id));
    } else {
        // An AiImage can be built with a bad id; the check comes on use. file() throws at once,
        // while dataUrl() reports through its future.
        QVERIFY_THROWS_EXCEPTION(AiRequestException, m_store.file(image));
        QCOMPARE(outcomeOf(settledImageJob(m_store.dataUrl(image))).message, invalid);
        QVERIFY(settledImageJob(m_store.remove(image)).isFinished());  // never fails
    }
}

void AiImageStoreTest::dataUrlLimit() {
    const AiImage fits(QString(32, u'1'));
    const AiImage over(QString(32, u'2'));
    // No import has run in this root, so the directory must be made before files can be placed in
    // it by hand.
    QDir().mkpath(AppPaths::applicationSupportDir() + u"/ai_images"_s);
    writeFile(m_store.file(fits), AiImageStore::kMaxStoredBytes);
    writeFile(m_store.file(over), AiImageStore::kMaxStoredBytes + 1);
    // The file holds zeros and is no PNG, yet it is encoded as it stands: dataUrl() checks the
    // size but does not decode the picture.
    const QString url = settledImageJob(m_store.dataUrl(fits)).result();
    QCOMPARE(url, u"data:image/png;base64,"_s + QString::fromLatin1(QByteArray(AiImageStore::kMaxStoredBytes, '\0').toBase64()));
    QCOMPARE(outcomeOf(settledImageJob(m_store.dataUrl(over))).message, u"图片过大，请重新选择。"_s);
    const AiImage missing(QString(32, u'3'));
    QCOMPARE(outcomeOf(settledImageJob(m_store.dataUrl(missing))).message, u"图片已丢失或无法读取，请重新选择图片。"_s);
    settledImageJob(m_store.remove(fits));
    QVERIFY(!QFile::exists(m_store.file(fits)));
    QVERIFY(settledImageJob(m_store.remove(fits)).isFinished());  // already gone: nothing to do
}

void AiImageStoreTest::pickLimitAndCancel() {
    QTemporaryDir picked;
    // The size is checked before a byte is read: a file of exactly 20 MiB
    // goes on to be read (and is no image), one byte more is refused.
    const QString atLimit = writeFile(picked.filePath(u"a.png"_s), AiImageStore::kMaxInputBytes);
    const QString overLimit = writeFile(picked.filePath(u"b.png"_s), AiImageStore::kMaxInputBytes + 1);
    // The picker is passed as a callable. Capturing by reference is fine because the job has
    // settled before the captured path goes out of scope.
    QCOMPARE(outcomeOf(settledImageJob(m_store.pick([&] { return atLimit; }))).message,
             u"无法读取图片，请选择有效的 JPG、PNG 或 WebP 图片。"_s);
    QCOMPARE(outcomeOf(settledImageJob(m_store.pick([&] { return overLimit; }))).message,
             u"图片不能超过 20 MB，请缩小后重试。"_s);
    // An empty path means the user cancelled: the job succeeds with no image, which callers must
    // tell apart from an error.
    const auto cancelled = settledImageJob(m_store.pick([] { return QString(); }));
    QCOMPARE(outcomeOf(cancelled).kind, u"ok"_s);
    QVERIFY(!cancelled.result().has_value());

    const QString photo = picked.filePath(u"photo.jpg"_s);
    QFile f(photo);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(encoded(noise(30, 20), "JPG"));
    // Closing flushes the buffered bytes; otherwise pick() could read a cut-off JPEG.
    f.close();
    const auto chosen = settledImageJob(m_store.pick([&] { return photo; }));
    QVERIFY(chosen.result().has_value());
    QVERIFY(QFile::exists(m_store.file(*chosen.result())));
    // These bytes are no image either, so getting the size message and not the unreadable one
    // shows that the size is checked first.
    QCOMPARE(outcomeOf(settledImageJob(m_store.importBytes(QByteArray(AiImageStore::kMaxInputBytes + 1, 'x')))).message,
             u"图片不能超过 20 MB，请缩小后重试。"_s);
}

void AiImageStoreTest::importStoresPngUnderANewId_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QSize>("stored");
    // The longest side goes from 4000 to 1600, a factor of 0.4, so 3000 becomes 1200.
    QTest::newRow("jpeg photo") << encoded(smooth(4000, 3000), "JPG") << QSize(1600, 1200);
    // Noise at 1600 x 1200 needs more than 4 MiB as PNG: the next step fits.
    QTest::newRow("jpeg noise") << encoded(noise(4000, 3000), "JPG") << QSize(1200, 900);
    QTest::newRow("webp") << encoded(noise(300, 200), "WEBP") << QSize(300, 200);
    QTest::newRow("small png kept at its size") << encoded(noise(800, 600), "PNG") << QSize(800, 600);
    // 10 x 1600 / 3000 is 5.33, stored as 5 rows.
    QTest::newRow("thin strip") << encoded(noise(3000, 10), "PNG") << QSize(1600, 5);
}

void AiImageStoreTest::importStoresPngUnderANewId() {
    QFETCH(QByteArray, bytes);
    QFETCH(QSize, stored);
    // Importing equal bytes twice must give two ids and two files: the store does not merge
    // duplicates, so removing one image leaves the other alone.
    const AiImage first = settledImageJob(m_store.importBytes(bytes)).result();
    const AiImage second = settledImageJob(m_store.importBytes(bytes)).result();
    QVERIFY(first.id() != second.id());
    QCOMPARE(first.id().size(), 32);
    QCOMPARE(storedFiles().size(), 2);
    QImageReader reader(m_store.file(first));
    QCOMPARE(reader.format(), QByteArray("png"));
    QCOMPARE(reader.size(), stored);
}

void AiImageStoreTest::failedImportLeavesNoFile() {
    const QByteArray text = "这不是图片，只是一段文字。";
    QCOMPARE(outcomeOf(settledImageJob(m_store.importBytes(text))).message,
             u"无法读取图片，请选择有效的 JPG、PNG 或 WebP 图片。"_s);
    QVERIFY(storedFiles().isEmpty());
}

void AiImageStoreTest::targetSizes_data() {
    QTest::addColumn<QSize>("source");
    // One expected size for each entry of kLongestSides, in the order they are tried.
    QTest::addColumn<QList<QSize>>("steps");
    QTest::newRow("4000x3000 photo") << QSize(4000, 3000)
                                     << QList<QSize>{{1600, 1200}, {1200, 900}, {900, 675}};
    QTest::newRow("3000x10 strip") << QSize(3000, 10) << QList<QSize>{{1600, 5}, {1200, 4}, {900, 3}};
    QTest::newRow("800x600 never enlarged") << QSize(800, 600) << QList<QSize>{{800, 600}, {800, 600}, {800, 600}};
    // 1 x 1600 / 5000 is 0.32 and would round to 0, an empty image, so the short side is held at
    // 1.
    QTest::newRow("5000x1 keeps one row") << QSize(5000, 1) << QList<QSize>{{1600, 1}, {1200, 1}, {900, 1}};
    // 1601 x 1600 / 3200 is 800.5 and becomes 801; the next steps give 600.375 and 450.28, which
    // round down.
    QTest::newRow("halves round away from zero") << QSize(3200, 1601)
                                                 << QList<QSize>{{1600, 801}, {1200, 600}, {900, 450}};
}

void AiImageStoreTest::targetSizes() {
    QFETCH(QSize, source);
    QFETCH(QList<QSize>, steps);
    QList<QSize> got;
    for (const int side : ai_image_store_detail::kLongestSides) got.append(ai_image_store_detail::targetSize(source, side));
    QCOMPARE(got, steps);
}

// Each step is tried only when the PNG of the one before is over the limit;
// when even the last one is, the import fails.
void AiImageStoreTest::smallerStepsWhenThePngIsTooLarge() {
    using ai_image_store_detail::encodeForStore;
    const QByteArray bytes = encoded(noise(2000, 1000), "PNG");
    // 1600 x 800 pixels at three bytes each are 3.84 million bytes before compression, so even
    // noise fits at the first step.
    const auto largest = encodeForStore(bytes, AiImageStore::kMaxStoredBytes);
    QCOMPARE(largest.size, QSize(1600, 800));
    // A limit one byte below the PNG just made forces the next step. Taking it from the result
    // avoids fixed sizes, which would vary with the PNG compressor.
    const auto middle = encodeForStore(bytes, largest.png.size() - 1);
    QCOMPARE(middle.size, QSize(1200, 600));
    const auto smallest = encodeForStore(bytes, middle.png.size() - 1);
    QCOMPARE(smallest.size, QSize(900, 450));
    QVERIFY(smallest.png.size() < middle.png.size());
    // encodeForStore() throws directly and has no future, so the exception is caught and handed to
    // outcomeOf() as a pointer; a null pointer would stand for success.
    QCOMPARE(outcomeOf([&] {
                 try {
                     (void)encodeForStore(bytes, smallest.png.size() - 1);
                 } catch (...) {
                     return std::current_exception();
                 }
                 return std::exception_ptr();
             }())
                 .message,
             u"图片过大，请裁剪后重试。"_s);
}

QIWU_TEST_MAIN(AiImageStoreTest)
#include "ai_image_store_test.moc"
