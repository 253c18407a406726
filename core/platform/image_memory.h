// Memory for large images that goes back to the system as soon as the image
// is dropped. The allocator keeps freed blocks of megabytes for reuse, so a
// viewer that replaces page images of tens of megabytes otherwise stays at
// the size of its largest moment for good.
//
// Thread: any.
#pragma once

#include <QImage>

namespace qiwu::platform {

// An image of `width` by `height` in `format` (32 bits per pixel), rows
// without padding, whose pixels are mapped for it alone (Linux) and unmapped
// when its last copy goes; an ordinary image elsewhere. Its content is
// undefined. A null image when the memory cannot be had.
// Requires: width, height > 0 and a 32-bit format.
QImage releasableImage(int width, int height, QImage::Format format);

}  // namespace qiwu::platform
