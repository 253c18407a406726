// Chat images: importing a 4000 × 3000 camera JPEG (stored at 1600 × 1200 in
// one step), importing a 13 MB PNG of noise, 2400 × 1800 (too large at 1600,
// stored at 1200 × 900 in the second step), and the data URL of the stored
// noise image (about 3 MB) as a model request reads it. No target is set; the figures show
// what a user waits for after picking an image.
//
//   build/bench/ai_image_bench
#include "service/ai_image_store.h"
#include "utils/app_paths.h"
#include "utils/future_util.h"

#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QRandomGenerator>
#include <QTemporaryDir>

using namespace qiwu;
using namespace Qt::Literals::StringLiterals;

namespace {

// Both images are made once in main, before the benchmarks run, so encoding them is in no figure.
QByteArray g_photo;  // JPEG
QByteArray g_noise;  // PNG

// The buffer writes straight into `bytes`. A quality of -1 leaves the choice to Qt's default for
// the format.
QByteArray encode(const QImage& image, const char* format, int quality = -1) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, quality);
    return bytes;
}

// Smooth gradients with a little grain, as a camera gives.
QByteArray makePhoto() {
    QImage image(4000, 3000, QImage::Format_RGB32);
    // The fixed seed gives the same pixels on every run, so figures from different runs can be
    // compared.
    QRandomGenerator rng(20);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int grain = int(rng.bounded(16));
            // The mask keeps each sum within one byte by wrapping. At x = 3999 the red gradient is
            // 254, and with a grain of 15 the sum 269 becomes 13.
            line[x] = qRgb((x * 255 / 4000 + grain) & 0xff, (y * 255 / 3000 + grain) & 0xff, ((x + y) / 28 + grain) & 0xff);
        }
    }
    return encode(image, "JPEG", 90);
}

QByteArray makeNoise() {
    QImage image(2400, 1800, QImage::Format_RGB32);
    QRandomGenerator rng(21);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
        // Random colour bits leave PNG nothing to compress, so the file stays near its raw 2400 ×
        // 1800 × 3 bytes, about 13 MB. Format_RGB32 expects the top byte to be 0xff, hence the OR.
        for (int x = 0; x < image.width(); ++x) line[x] = rng.generate() | 0xff000000u;
    }
    return encode(image, "PNG");
}

// Waits for a future while events keep running, then returns its result. The loop is entered only
// if the future is still open, because a `quit` that came before `exec` would have no effect and
// the wait would not end.
template <class T>
T runUntilDone(const QFuture<T>& future) {
    QEventLoop loop;
    future_util::whenFinished(&loop, future, [&loop](const QFuture<T>&) { loop.quit(); });
    if (!future.isFinished()) loop.exec();
    return future_util::awaitResult(future);
}

// Imports the same bytes again and again, timing only the import up to its finished future.
void importBench(benchmark::State& state, const QByteArray& bytes) {
    const AiImageStore& store = AiImageStore::instance();
    QSize stored;
    qint64 storedBytes = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const AiImage image = runUntilDone(store.importBytes(bytes));
        // Taken before the stored file is looked at: reading its size decodes the image again, and
        // that must not count.
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
        const QString file = store.file(image);
        stored = QImage(file).size();
        storedBytes = QFileInfo(file).size();
        // Removed in each iteration, so that the next import does not meet the image this one
        // stored.
        runUntilDone(store.remove(image));
    }
    state.counters["input_MB"] = bytes.size() / 1e6;
    state.counters["stored_MB"] = storedBytes / 1e6;
    state.counters["stored_width"] = stored.width();
}

void BM_ImportCameraJpeg(benchmark::State& state) { importBench(state, g_photo); }
// A fixed count, since each import is slow and the library would otherwise choose the number of
// repeats itself.
BENCHMARK(BM_ImportCameraJpeg)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ImportNoisePng(benchmark::State& state) { importBench(state, g_noise); }
BENCHMARK(BM_ImportNoisePng)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_DataUrl(benchmark::State& state) {
    const AiImageStore& store = AiImageStore::instance();
    // Imported once before the loop, so the figure covers only making the data URL from an image
    // already in the store.
    const AiImage image = runUntilDone(store.importBytes(g_noise));
    qint64 length = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        length = runUntilDone(store.dataUrl(image)).size();
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
    }
    state.counters["url_MB"] = length / 1e6;
    runUntilDone(store.remove(image));
}
BENCHMARK(BM_DataUrl)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
    // Qt chooses its platform when the application object is made, so this has to come first. With
    // it the benchmark runs without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QTemporaryDir dir;
    // Set before any benchmark touches the image store, so that the imported files go to the
    // temporary directory.
    AppPaths::setOverrideRoot(dir.path());
    g_photo = makePhoto();
    g_noise = makeNoise();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    AppPaths::setOverrideRoot(QString());
    return 0;
}
