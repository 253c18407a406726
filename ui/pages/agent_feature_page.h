// The pages the assistant can open by a feature id: new liuyao and bazi
// readings, both case lists, the book library, the settings, the AI settings
// and the mine page. A new bazi reading gets a state scope of its own, so its
// birth form starts empty and never touches the bazi tab's form.
//
// Thread: UI thread. The caller owns the returned page (a navigator takes
// it); the container and the dialog service must outlive it.
#pragma once

#include <QString>

class QWidget;

namespace qiwu {
class ProviderContainer;
}

namespace qiwu::ui {

class FileDialogService;

namespace agent_feature_page {

// Feature ids, compared exactly.
inline constexpr auto kLiuyaoCreate = "liuyao_create";
inline constexpr auto kBaziCreate = "bazi_create";
inline constexpr auto kLiuyaoCases = "liuyao_cases";
inline constexpr auto kBaziCases = "bazi_cases";
inline constexpr auto kBooks = "books";
inline constexpr auto kSettings = "settings";
inline constexpr auto kAiSettings = "ai_settings";
inline constexpr auto kMine = "mine";

// The page of `featureId`. Throws AiRequestException "暂不支持打开此功能。"
// for any other id (before anything is built).
QWidget* buildAgentFeaturePage(ProviderContainer& container, const QString& featureId);
QWidget* buildAgentFeaturePage(ProviderContainer& container, const QString& featureId, FileDialogService& dialogs);

}  // namespace agent_feature_page
}  // namespace qiwu::ui
