#!/usr/bin/env python3
"""Writes assets/region.json, the birthplace tree: province → city → county,
each node with its name, GB/T 2260 code, centre and child nodes.

Input is the division tree with codes (divisions.json) and a centre for every
code (centers.json, [longitude, latitude]). Every node of the output has
"name", "center" {"longitude", "latitude"} (always written with a fraction, so
the reader can refuse integers) and "districts" (empty for a leaf); every node
below the root also has "code", which the region picker keeps as its position.
The root stands for the whole tree; its centre is the mean of the provinces'.

Names are kept exactly as the source writes them: the birth form and the
assistant's birthplace lookup compare them as text.

Usage: tools/gen_region_tree.py <folder with divisions.json and centers.json> [output path]
       (default output: assets/region.json)
"""
import json
import os
import sys


def coordinate(value, what):
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise SystemExit(f"{what}: not a number: {value!r}")
    return float(value)


def build(node, centers, seen):
    code, name = node["code"], node["name"]
    if not name:
        raise SystemExit(f"{code}: empty name")
    if code in seen:
        raise SystemExit(f"{code}: code occurs twice")
    seen.add(code)
    if code not in centers:
        raise SystemExit(f"{code} {name}: no centre")
    lon, lat = centers[code]
    lon, lat = coordinate(lon, code), coordinate(lat, code)
    if not (73 <= lon <= 136 and 3 <= lat <= 54):
        raise SystemExit(f"{code} {name}: centre outside China: {lon}, {lat}")
    return {
        "name": name,
        "code": code,
        "center": {"longitude": lon, "latitude": lat},
        "districts": [build(child, centers, seen) for child in node.get("children", [])],
    }


def main():
    if len(sys.argv) < 2:
        raise SystemExit(__doc__)
    source = sys.argv[1]
    here = os.path.dirname(os.path.abspath(__file__))
    out_path = sys.argv[2] if len(sys.argv) > 2 else os.path.join(here, "..", "assets", "region.json")

    with open(os.path.join(source, "divisions.json"), encoding="utf-8") as f:
        divisions = json.load(f)
    with open(os.path.join(source, "centers.json"), encoding="utf-8") as f:
        centers = json.load(f)

    seen = set()
    provinces = [build(p, centers, seen) for p in divisions]
    unused = set(centers) - seen
    if unused:
        raise SystemExit(f"centres without a node: {sorted(unused)[:5]}")
    root = {
        "name": "中国",
        "center": {
            "longitude": round(sum(p["center"]["longitude"] for p in provinces) / len(provinces), 6),
            "latitude": round(sum(p["center"]["latitude"] for p in provinces) / len(provinces), 6),
        },
        "districts": provinces,
    }
    text = json.dumps(root, ensure_ascii=False, separators=(",", ":"))
    with open(out_path, "w", encoding="utf-8") as f:
        f.write(text)
        f.write("\n")
    print(f"{out_path}: {len(seen)} places, {len(text.encode('utf-8'))} bytes")


if __name__ == "__main__":
    main()
