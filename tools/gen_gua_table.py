#!/usr/bin/env python3
"""Writes assets/gua.json, the 64 hexagrams in the eight palaces.

Each palace is derived from its pure hexagram the traditional way: lines 1 to
5 change one after another (一世 to 五世), 游魂 turns line 4 back, and 归魂
restores the palace's lower trigram. The short names are listed per palace in
that rank order; full names, codes, 世/应 and the notes are derived and the
derivation is checked against the traditional lists before anything is written.

The short names are stored in saved cases and synchronised, so they must never
change once released.

Usage: tools/gen_gua_table.py [output path]   (default: assets/gua.json)
"""
import json
import os
import sys

# Trigram codes, top line first.
TRIGRAMS = {
    "乾": "111", "兑": "011", "离": "101", "震": "001",
    "巽": "110", "坎": "010", "艮": "100", "坤": "000",
}
CODE_TO_TRIGRAM = {code: name for name, code in TRIGRAMS.items()}
IMAGES = {"乾": "天", "兑": "泽", "离": "火", "震": "雷",
          "巽": "风", "坎": "水", "艮": "山", "坤": "地"}
ELEMENTS = {"乾": "金", "兑": "金", "离": "火", "震": "木",
            "巽": "木", "坎": "水", "艮": "土", "坤": "土"}

# Palaces in the traditional order, each with its eight short names in rank
# order: 本宫, 一世, 二世, 三世, 四世, 五世, 游魂, 归魂.
PALACES = [
    ("乾", ["乾", "姤", "遁", "否", "观", "剥", "晋", "大有"]),
    ("坎", ["坎", "节", "屯", "既济", "革", "丰", "明夷", "师"]),
    ("艮", ["艮", "贲", "大畜", "损", "睽", "履", "中孚", "渐"]),
    ("震", ["震", "豫", "解", "恒", "升", "井", "大过", "随"]),
    ("巽", ["巽", "小畜", "家人", "益", "无妄", "噬嗑", "颐", "蛊"]),
    ("离", ["离", "旅", "鼎", "未济", "蒙", "涣", "讼", "同人"]),
    ("坤", ["坤", "复", "临", "泰", "大壮", "夬", "需", "比"]),
    ("兑", ["兑", "困", "萃", "咸", "蹇", "谦", "小过", "归妹"]),
]
SHI_BY_RANK = [6, 1, 2, 3, 4, 5, 4, 3]

# Na jia branches of lines 1 to 6 of each pure hexagram; only used here to
# derive and check the 六冲/六合 notes.
NA_JIA = {
    "乾": "子寅辰午申戌", "坎": "寅辰午申戌子", "艮": "辰午申戌子寅",
    "震": "子寅辰午申戌", "巽": "丑亥酉未巳卯", "离": "卯丑亥酉未巳",
    "坤": "未巳卯丑亥酉", "兑": "巳卯丑亥酉未",
}
BRANCHES = "子丑寅卯辰巳午未申酉戌亥"
CLASH = {frozenset((BRANCHES[i], BRANCHES[(i + 6) % 12])) for i in range(6)}
COMBINE = {frozenset(p) for p in ("子丑", "寅亥", "卯戌", "辰酉", "巳申", "午未")}

# What practitioners mark, for the check of the derivation.
EXPECTED_CLASH = {"乾", "坎", "艮", "震", "巽", "离", "坤", "兑", "无妄", "大壮"}
EXPECTED_COMBINE = {"否", "泰", "复", "豫", "节", "困", "贲", "旅"}


def flip(code, position):
    """Turns line `position` (1 = bottom) of a top-first code."""
    i = 6 - position
    return code[:i] + ("0" if code[i] == "1" else "1") + code[i + 1:]


def palace_codes(trigram):
    pure = TRIGRAMS[trigram] * 2
    codes = [pure]
    code = pure
    for position in range(1, 6):
        code = flip(code, position)
        codes.append(code)
    wandering = flip(code, 4)
    codes.append(wandering)
    codes.append(wandering[:3] + pure[3:])
    return codes


def branches(code):
    upper, lower = CODE_TO_TRIGRAM[code[:3]], CODE_TO_TRIGRAM[code[3:]]
    return NA_JIA[lower][:3] + NA_JIA[upper][3:]


def note(code, rank):
    b = branches(code)
    pairs = [frozenset((b[i], b[i + 3])) for i in range(3)]
    if all(p in CLASH for p in pairs):
        return "六冲"
    if all(p in COMBINE for p in pairs):
        return "六合"
    return {6: "游魂", 7: "归魂"}.get(rank, "")


def build():
    table = []
    for trigram, names in PALACES:
        for rank, (code, name) in enumerate(zip(palace_codes(trigram), names)):
            upper, lower = CODE_TO_TRIGRAM[code[:3]], CODE_TO_TRIGRAM[code[3:]]
            full = (name + "为" + IMAGES[name] if rank == 0
                    else IMAGES[upper] + IMAGES[lower] + name)
            shi = SHI_BY_RANK[rank]
            table.append({
                "n": name, "c": code, "p": trigram + "宫", "f": full,
                "o": upper + lower, "a": note(code, rank),
                "e": ELEMENTS[trigram], "s": shi, "y": (shi + 2) % 6 + 1,
            })
    return table


def check(table):
    assert len(table) == 64
    assert len({g["c"] for g in table}) == 64
    assert len({g["n"] for g in table}) == 64
    assert len({g["f"] for g in table}) == 64
    clash = {g["n"] for g in table if g["a"] == "六冲"}
    combine = {g["n"] for g in table if g["a"] == "六合"}
    assert clash == EXPECTED_CLASH, clash
    assert combine == EXPECTED_COMBINE, combine
    for g in table:
        assert abs(g["s"] - g["y"]) == 3


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "assets", "gua.json")
    table = build()
    check(table)
    with open(out, "w", encoding="utf-8") as f:
        f.write("[\n")
        f.write(",\n".join(json.dumps(g, ensure_ascii=False) for g in table))
        f.write("\n]\n")


if __name__ == "__main__":
    main()
