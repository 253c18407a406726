// The reading of a model-list body, apart from its request, for tests: a
// Gemini list can only be fetched from Gemini's own address.
//
// Thread: UI thread, like the catalog.
#pragma once

#include <QByteArray>
#include <QStringList>

#include "model/ai_config.h"
#include "utils/preferences.h"

namespace qiwu::ai_model_catalog_detail {

// A body that is not a model list; the catalog replaces it by its sentence.
struct NotAModelList {};

// The sorted model ids of a model-list body, after remembering the limits
// it reports for `config`'s routes. Throws NotAModelList, or the request
// error "未获取到模型，请手动填写模型 ID。" for an empty list.
QStringList modelIds(const AiModelConfig& config, const QByteArray& body, Preferences& preferences);

}  // namespace qiwu::ai_model_catalog_detail
