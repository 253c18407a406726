#!/usr/bin/env python3
"""Writes assets/chart_glossary_supplement.json and checks the classical quotes
of assets/chart_glossary.json.

The main glossary (assets/chart_glossary.json) is written by hand: the
explanations of relatives, branches, spirits, stars, na yin, line positions,
stems, ten gods, pillar names, life stages and elements. Every classical line
it quotes is written as 《书名》…“quote” and must stand word for word in the
book's text; this script refuses the run when one does not.

The supplement holds the 64 hexagrams, keyed by full name (天风姤, never the
trigram 乾 of a palace). Their judgement (卦辞) and great image (大象) are
copied from the 周易 text, never typed; the trigram pair, palace and rank, 世
and 应 come from assets/gua.json, the short reading from
tools/hexagram_readings.json.

Usage:
  tools/gen_chart_glossary.py DATA_DIR           write the supplement
  tools/gen_chart_glossary.py DATA_DIR --check   only compare with the file

DATA_DIR holds zhouyi/zhouyi.txt and corpus/{zengshan,buzheng,ditiansui,
qiongtong}.txt (the shared data folder of the project's team).
"""
import json
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MAIN = os.path.join(ROOT, "assets", "chart_glossary.json")
SUPPLEMENT = os.path.join(ROOT, "assets", "chart_glossary_supplement.json")
GUA = os.path.join(ROOT, "assets", "gua.json")
READINGS = os.path.join(ROOT, "tools", "hexagram_readings.json")

BOOKS = {
    "增删卜易": "corpus/zengshan.txt",
    "卜筮正宗": "corpus/buzheng.txt",
    "滴天髓": "corpus/ditiansui.txt",
    "滴天髓阐微": "corpus/ditiansui.txt",
    "穷通宝鉴": "corpus/qiongtong.txt",
    "周易": "zhouyi/zhouyi.txt",
}
# 《书名》, at most a short note such as 原注, then the quote in “”.
QUOTE = re.compile(r"《([^》]+)》([^“\n]{0,4})“([^”\n]+)”")

IMAGES = {"乾": "天", "兑": "泽", "离": "火", "震": "雷",
          "巽": "风", "坎": "水", "艮": "山", "坤": "地"}
RANKS = ["八纯卦", "一世卦", "二世卦", "三世卦", "四世卦", "五世卦", "游魂卦", "归魂卦"]
LINES = ["初爻", "二爻", "三爻", "四爻", "五爻", "六爻"]
# 遁 is the table's (and the saved cases') form of the 周易's 遯.
SHORT_NAME_VARIANTS = {"遯": "遁"}


def fail(message):
    sys.exit("gen_chart_glossary: " + message)


def read_text(data_dir, relative):
    path = os.path.join(data_dir, relative)
    if not os.path.isfile(path):
        fail("missing " + path)
    with open(path, encoding="utf-8") as f:
        return f.read()


def check_quotes(main, data_dir):
    texts = {}
    count = 0
    for section, entries in main.items():
        for term, value in entries.items():
            parts = value if isinstance(value, list) else [value]
            for part in parts:
                for book, _, quote in QUOTE.findall(part):
                    if book not in BOOKS:
                        fail(f"{section}/{term}: unknown book 《{book}》")
                    if book not in texts:
                        texts[book] = read_text(data_dir, BOOKS[book])
                    if quote not in texts[book]:
                        fail(f"{section}/{term}: not found in 《{book}》: {quote}")
                    count += 1
    return count


def parse_zhouyi(text):
    blocks = {}
    current = None
    for line in text.splitlines():
        heading = re.match(r"^## (\d\d) (\S+)$", line)
        if heading:
            current = {"number": int(heading.group(1)), "name": heading.group(2)}
            blocks[current["number"]] = current
            continue
        if current is None:
            fail("zhouyi text does not start with a heading")
        for field, label in (("pair", "卦象："), ("judgement", "卦辞："), ("image", "象：")):
            if line.startswith(label) and field not in current:
                current[field] = line[len(label):]
    if sorted(blocks) != list(range(1, 65)):
        fail("zhouyi text does not hold the 64 hexagrams")
    by_trigrams = {}
    for block in blocks.values():
        for field in ("pair", "judgement", "image"):
            if not block.get(field):
                fail(f"zhouyi {block['number']:02d} lacks {field}")
        pair = re.fullmatch(r"(.)下(.)上", block["pair"])
        if not pair:
            fail(f"zhouyi {block['number']:02d}: trigram note {block['pair']}")
        lower, upper = pair.group(1), pair.group(2)
        by_trigrams[upper + lower] = block
    return by_trigrams


def build_supplement(data_dir):
    with open(GUA, encoding="utf-8") as f:
        guas = json.load(f)
    with open(READINGS, encoding="utf-8") as f:
        readings = json.load(f)
    zhouyi = parse_zhouyi(read_text(data_dir, "zhouyi/zhouyi.txt"))
    if len(guas) != 64 or set(readings) != {g["f"] for g in guas}:
        fail("readings and hexagram table do not name the same 64 hexagrams")

    hexagrams = {}
    for index, gua in enumerate(guas):
        block = zhouyi.get(gua["o"])
        if block is None:
            fail(f"no zhouyi text for the trigrams of {gua['f']}")
        short = SHORT_NAME_VARIANTS.get(block["name"], block["name"])
        if short != gua["n"]:
            fail(f"zhouyi names {block['name']} where the table has {gua['n']}")
        upper, lower = gua["o"][0], gua["o"][1]
        first = (f"上{upper}（{IMAGES[upper]}）下{lower}（{IMAGES[lower]}），"
                 f"{gua['p']}{RANKS[index % 8]}")
        if gua.get("a") in ("六冲", "六合"):
            first += f"，{gua['a']}卦"
        first += f"；世在{LINES[gua['s'] - 1]}，应在{LINES[gua['y'] - 1]}。"
        hexagrams[gua["f"]] = [
            gua["f"],
            first,
            "《周易》卦辞：" + block["judgement"],
            "《周易》大象：" + block["image"],
            "读法：" + readings[gua["f"]],
        ]
    return {"SY_GUACI": hexagrams}


def dump(value):
    return json.dumps(value, ensure_ascii=False, indent=2) + "\n"


def main(argv):
    if len(argv) < 2 or len(argv) > 3 or (len(argv) == 3 and argv[2] != "--check"):
        sys.exit(__doc__)
    data_dir = argv[1]
    with open(MAIN, encoding="utf-8") as f:
        main_glossary = json.load(f)
    if "SY_GUACI" not in main_glossary:
        fail("the main glossary needs an SY_GUACI section for the supplement to fill")
    quotes = check_quotes(main_glossary, data_dir)
    text = dump(build_supplement(data_dir))
    if len(argv) == 3:
        with open(SUPPLEMENT, encoding="utf-8") as f:
            if f.read() != text:
                fail("assets/chart_glossary_supplement.json differs from what the sources give")
        print(f"gen_chart_glossary: {quotes} quotes found, supplement up to date")
        return
    tmp = SUPPLEMENT + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, SUPPLEMENT)
    print(f"gen_chart_glossary: {quotes} quotes found, wrote {SUPPLEMENT}")


if __name__ == "__main__":
    main(sys.argv)
