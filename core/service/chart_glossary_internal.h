// The seams of the chart glossary's load, for its tests: where the asset texts
// come from, how the two files merge, and a reset of the process-wide state.
//
// Thread: the application object's thread, as ChartGlossary::load.
#pragma once

#include <QByteArray>
#include <QString>
#include <functional>

#include "service/chart_glossary.h"

namespace qiwu::chart_glossary_internal {

inline const QString kMainAsset = QStringLiteral(":/assets/chart_glossary.json");
inline const QString kSupplementAsset = QStringLiteral(":/assets/chart_glossary_supplement.json");

// Reads one asset by its resource path; throws ChartGlossaryError when it
// cannot be read.
using AssetReader = std::function<QByteArray(const QString& path)>;

// The reader of later loads; an empty function restores the resource reader.
void setAssetReader(AssetReader reader);

// Forgets the loaded glossary and any load in flight (whose result is then
// dropped), so the next load starts afresh.
void reset();

// The main asset with every section of the supplement merged over it, entry
// by entry, for the sections of the category table.
// Throws ChartGlossaryError: either text is not a JSON object, or the
// supplement has a section the main file lacks, or a section is no object.
OrderedJson mergeAssets(const QByteArray& mainText, const QByteArray& supplementText);

}  // namespace qiwu::chart_glossary_internal
