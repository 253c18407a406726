// One hexagram of the 64-hexagram table: names, code, palace, trigrams and the
// positions of 世 and 应.
//
// Thread: an immutable value; the table's entries live for the whole process.
#pragma once

#include "utils/json_types.h"

#include <QString>

namespace qiwu {

struct Gua {
    QString name;      // short name, the one stored in a case's zhuaGua/bianGua
    QString code;      // six '1'/'0', top line first, upper trigram first
    QString palace;    // the palace trigram's name followed by 宫
    QString fullName;
    QString trigrams;  // upper trigram's name, then the lower's
    QString note;      // 六冲, 六合, 游魂, 归魂 or empty
    QString element;   // the palace's element: 金 木 水 火 土
    int shi = 0;       // line position (1 = bottom) of 世
    int ying = 0;      // line position of 应

    // One element of the asset: "n", "c", "p", "f", "o", "e" must be texts,
    // "s" and "y" integers; "a" is a text, or missing/null for no note.
    // Throws GuaTableError naming the offending key.
    static Gua fromJson(const OrderedJson& object);
};

}  // namespace qiwu
