#!/usr/bin/env python3
"""Writes assets/knowledge/corpus.json, the assistant's built-in knowledge: four
classics of the two traditions, cut into numbered pages.

Input is a folder with one UTF-8 text per book, each chapter opened by a line
"## <title>" and followed by one paragraph per line (the classical text
collection kept beside the project's shared data). Output, per book:

- one book id per file and the book's title; the domain ("liuyao" or "bazi");
- every chapter starts a new page, whose text opens with the chapter's title
  line. The section splitter groups pages into units by their chapter, so a
  chapter that began inside a page would leave its opening lines filed as a
  separate section under the previous chapter;
- inside a chapter, pages of about 900 characters, cut at a sentence end
  (。！？) or a line break, numbered from 1 within the book; a short tail stays
  with the page before it;
- a chapter longer than 3,000 characters is read in parts of about two pages,
  cut at paragraph starts: each later part starts a page that carries one
  "sectionHeadings" entry (offset 0, the chapter title with the part's number),
  so a question about the middle of a long chapter reads that part, not the
  chapter's opening;
- every page searchable, located by "case_unit" (these are texts, not PDF pages);
- a version text made from a hash of the pages, so it changes exactly when the
  text does.

Offsets and lengths are UTF-16 code units, as the program counts them.

Usage: tools/gen_knowledge_corpus.py <corpus folder> [output path]
       (default output: assets/knowledge/corpus.json)
"""
import hashlib
import json
import os
import sys

BOOKS = [
    # (book id, title, domain, file)
    ("zengshan", "增删卜易", "liuyao", "zengshan.txt"),
    ("buzheng", "卜筮正宗", "liuyao", "buzheng.txt"),
    ("ditiansui", "滴天髓阐微", "bazi", "ditiansui.txt"),
    ("qiongtong", "穷通宝鉴", "bazi", "qiongtong.txt"),
]

PAGE_TARGET = 900      # characters a page aims at
PAGE_MIN = 600         # earliest cut of a page
PAGE_MAX = 1200        # latest cut; also the longest tail kept on one page
PART_SPLIT = 3000      # chapters longer than this are read in parts
PART_TARGET = 1800     # a part closes at the first paragraph start after this
PART_TAIL = 1200       # ... unless less than this would be left for the next part

SENTENCE_ENDS = "。！？"


def u16(text):
    """Length in UTF-16 code units."""
    return len(text.encode("utf-16-le")) // 2


def chinese_number(n):
    digits = "零一二三四五六七八九"
    if n < 10:
        return digits[n]
    tens, ones = divmod(n, 10)
    head = "" if tens == 1 else digits[tens]
    return head + "十" + (digits[ones] if ones else "")


def read_chapters(path):
    chapters = []
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            line = raw.rstrip("\n")
            if line.startswith("## "):
                title = line[3:].strip()
                if not title:
                    raise SystemExit(f"{path}:{number}: empty chapter title")
                chapters.append((title, []))
            elif line.strip():
                if not chapters:
                    raise SystemExit(f"{path}:{number}: text before the first chapter")
                chapters[-1][1].append(line)
    titles = [title for title, _ in chapters]
    if len(set(titles)) != len(titles):
        raise SystemExit(f"{path}: a chapter title occurs twice")
    return chapters


def parts_of(title, paragraphs):
    """The chapter's lines (title line first) grouped into parts."""
    lines = [title] + paragraphs
    total = sum(len(line) + 1 for line in lines)
    if total <= PART_SPLIT:
        return [lines]
    parts, current, size, left = [], [], 0, total
    for line in lines:
        if current and size >= PART_TARGET and left >= PART_TAIL:
            parts.append(current)
            current, size = [], 0
        current.append(line)
        size += len(line) + 1
        left -= len(line) + 1
    parts.append(current)
    return parts


def cut_point(text, start):
    """Where the page starting at `start` ends: the sentence end or line break
    nearest to the target, else the target itself."""
    best = None
    for i in range(start + PAGE_MIN, min(start + PAGE_MAX, len(text))):
        ch = text[i]
        if ch == "\n":
            end = i
        elif ch in SENTENCE_ENDS:
            end = i + 1
        else:
            continue
        if best is None or abs(end - start - PAGE_TARGET) < abs(best - start - PAGE_TARGET):
            best = end
    return best if best is not None else start + PAGE_TARGET


def pages_of(text):
    pages, start = [], 0
    while start < len(text):
        if len(text) - start <= PAGE_MAX:
            pages.append(text[start:])
            break
        end = cut_point(text, start)
        pages.append(text[start:end])
        # A page cut at a line break does not carry that break.
        start = end + 1 if end < len(text) and text[end] == "\n" else end
    return [page for page in pages if page.strip()]


def book_pages(book_id, title, domain, path):
    pages = []
    for chapter, paragraphs in read_chapters(path):
        for part_number, lines in enumerate(parts_of(chapter, paragraphs), 1):
            for index, text in enumerate(pages_of("\n".join(lines))):
                number = len(pages) + 1
                page = {
                    "id": f"{book_id}-p{number}",
                    "bookId": book_id,
                    "book": title,
                    "domain": domain,
                    "chapter": chapter,
                    "page": number,
                    "text": text,
                    "searchable": True,
                }
                if part_number > 1 and index == 0:
                    page["sectionHeadings"] = [
                        {"offset": 0, "title": f"{chapter}（{chinese_number(part_number)}）"}
                    ]
                page["locatorType"] = "case_unit"
                pages.append(page)
    return pages


def main():
    if len(sys.argv) < 2:
        raise SystemExit(__doc__)
    source = sys.argv[1]
    here = os.path.dirname(os.path.abspath(__file__))
    out_path = sys.argv[2] if len(sys.argv) > 2 else os.path.normpath(
        os.path.join(here, "..", "assets", "knowledge", "corpus.json"))

    pages = []
    for book_id, title, domain, name in BOOKS:
        pages += book_pages(book_id, title, domain, os.path.join(source, name))

    lines = [json.dumps(page, ensure_ascii=False, separators=(",", ":")) for page in pages]
    digest = hashlib.sha256("\n".join(lines).encode("utf-8")).hexdigest()
    version = f"classics-{digest[:12]}"

    os.makedirs(os.path.dirname(os.path.abspath(out_path)), exist_ok=True)
    with open(out_path, "w", encoding="utf-8", newline="\n") as f:
        f.write('{"schemaVersion":1,"version":%s,"pages":[\n' % json.dumps(version))
        f.write(",\n".join(lines))
        f.write("\n]}\n")

    characters = sum(u16(page["text"]) for page in pages)
    print(f"{out_path}: {len(pages)} pages, {characters} characters, version {version}")


if __name__ == "__main__":
    main()
