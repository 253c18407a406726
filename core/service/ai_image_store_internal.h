// The steps of an image import that its tests reach directly: the target
// size of one attempt and the encoding with a chosen size limit.
//
// Thread: any; pure functions over their arguments.
#pragma once

#include <QByteArray>
#include <QSize>

namespace qiwu::ai_image_store_detail {

// The longest sides tried in turn.
inline constexpr int kLongestSides[] = {1600, 1200, 900};

// The size of `source` with its longest side at most `longestSide`, each
// side rounded half away from zero and at least 1; never larger.
QSize targetSize(QSize source, int longestSide);

struct Encoded {
    QByteArray png;
    QSize size;
};

// Decodes `bytes` at each target size in turn and encodes the first frame as
// PNG until one is at most `maxBytes`. Throws AiRequestException "图片过大，
// 请裁剪后重试。" when none is, and std::runtime_error when the bytes are
// not an image or decoding or encoding fails.
Encoded encodeForStore(const QByteArray& bytes, qint64 maxBytes);

}  // namespace qiwu::ai_image_store_detail
