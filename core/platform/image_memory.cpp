/*
 * On Linux, gives each image a mapping of its own and a cleanup function that QImage runs when the
 * last copy goes.
 */
#include "platform/image_memory.h"

#if defined(Q_OS_LINUX)
#include <sys/mman.h>
#endif

namespace qiwu::platform {

#if defined(Q_OS_LINUX)
namespace {

struct ImageMapping {
    void* address;
    size_t bytes;
};

void unmapImage(void* info) {
    auto* mapping = static_cast<ImageMapping*>(info);
    munmap(mapping->address, mapping->bytes);
    delete mapping;
}

}  // namespace
#endif

QImage releasableImage(int width, int height, QImage::Format format) {
    if (width <= 0 || height <= 0) return {};
#if defined(Q_OS_LINUX)
    // Widened before multiplying, so a large product does not overflow int: 1000 by 2000 pixels
    // give 8,000,000 bytes.
    const size_t bytes = size_t(width) * size_t(height) * 4;
    // Filled in at once: one call instead of a fault for every page of it.
    void* address = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (address == MAP_FAILED) return {};
    auto* mapping = new ImageMapping{address, bytes};
    QImage image(static_cast<uchar*>(address), width, height, qsizetype(width) * 4, format, unmapImage, mapping);
    // A null image did not take over the buffer and will not run the cleanup, so the mapping is
    // released here.
    if (image.isNull()) unmapImage(mapping);
    return image;
#else
    return QImage(width, height, format);
#endif
}

}  // namespace qiwu::platform
