// The 64-hexagram table, read once from ":/assets/gua.json" and kept for the
// life of the process.
//
// Thread: any. The first getInstance() loads under a mutex; the loaded table
// is never changed afterwards, so every reader may run on any thread without
// locking. Pointers to entries stay valid until the process ends.
#pragma once

#include "utils/gua.h"

#include <QByteArray>
#include <QList>
#include <QStringView>

namespace qiwu {

class GuaRepository {
public:
    // The loaded table, loading it on the first call. Throws GuaTableError
    // when the asset is missing or malformed; nothing is kept then, so the
    // next call tries again.
    static const GuaRepository& getInstance();

    // The first hexagram whose code equals `code`; nullptr when there is none
    // or the table has not been loaded yet. Never throws.
    static const Gua* getGuaByCode(QStringView code);

    // Every 宫 is removed from `name` first, so a palace (乾宫) finds its pure
    // hexagram; then the first hexagram whose short or full name equals the
    // rest. nullptr when there is none or the table is not loaded. Never throws.
    static const Gua* getGuaByName(QStringView name);

    // All 64 hexagrams in table order.
    const QList<Gua>& guas() const { return m_guas; }

    // The table of an asset text: a JSON array of hexagram objects. Throws
    // GuaTableError. Exposed for the loader and its tests.
    static QList<Gua> parseTable(const QByteArray& text);

private:
    explicit GuaRepository(QList<Gua> guas) : m_guas(std::move(guas)) {}
    QList<Gua> m_guas;
};

}  // namespace qiwu
