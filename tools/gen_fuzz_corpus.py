#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets into fuzz/corpus/<target>/.

Each file is one input: sound ones the readers accept, and the hostile ones
that once broke them (a chart nested 50,000 deep, record ids and times beyond
64-bit microseconds, years the calendar cannot chart, a damaged line list,
summer-time changes), so that every run of the fuzz leg replays them before
it mutates. Run from the repository root; the output is checked in.
"""
import json
import os
import shutil

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fuzz", "corpus")


def compact(value):
    return json.dumps(value, ensure_ascii=False, separators=(",", ":"))


def line(position, kind, moving):
    return {"position": position, "type": kind, "moving": moving}


def liuyao_chart(**changes):
    chart = {
        "kind": "liuyao", "originalName": "姤", "changedName": "乾", "method": "已保存案例",
        "time": "2024-03-01T08:05:09.000", "utcOffsetMinutes": 480, "month": "丙寅", "day": "甲子",
        "void": "戌亥", "original": "天风姤", "changed": "乾为天",
        "linesBottomToTop": [line(1, "laoyin", True)] + [line(p, "shaoyang", False) for p in range(2, 7)],
        "recordId": 1700000000000000, "calculationVersion": 1, "question": "问财",
        "caseId": 3, "caseDatabase": "default", "summary": None, "tags": ["财"],
    }
    chart.update(changes)
    return chart


def bazi_chart(**changes):
    chart = {
        "kind": "bazi", "time": "1990-05-17T08:05:00.000", "gender": 0, "name": "张三", "isSolar": True,
        "solarTime": "1990-05-17T08:05:00.000", "isLunar": False, "longitude": 120.0, "region": "上海",
        "pillars": ["庚午", "辛巳", "丁亥", "甲辰"], "dayMaster": "丁", "recordId": 1700000000000000,
        "calculationVersion": 1, "summary": "身弱", "tags": None,
    }
    chart.update(changes)
    return chart


def liuyao_snapshot(**changes):
    snapshot = {
        "type": "liuyao", "id": 3, "label": "问工作", "date": "2024-03-01T01:15:00.000Z", "ganZhiDate": None,
        "zhuaGua": "姤", "bianGua": "乾", "yaoList": ["shaoyang"] * 5 + ["laoyin"], "summary": None,
        "tags": ["事业"], "createdAt": "2024-03-01T04:00:00.000Z", "objectId": None, "updatedAt": None,
    }
    snapshot.update(changes)
    return snapshot


def bazi_snapshot(**changes):
    snapshot = {
        "type": "bazi", "id": 7, "label": "张三", "gender": 0, "date": "1990-05-16T16:30:00.000Z",
        "isLunar": False, "isSolar": True, "region": "北京", "longitude": 120.0, "summary": "第一行\n",
        "tags": ["事业", "婚姻"], "createdAt": "2024-01-02T03:04:05.006Z", "siZhu": "庚午 辛巳 庚辰 庚辰",
        "objectId": "abc123", "updatedAt": "2024-01-03T00:00:00.000Z",
    }
    snapshot.update(changes)
    return snapshot


def deep(levels):
    return "[" * levels + "1" + "]" * levels


CORPUS = {
    "chart_text": {
        "liuyao": compact(liuyao_chart()),
        "liuyao-date-only": compact(liuyao_chart(dateOnlyGanZhi=True, ganZhiDate="寅-庚午")),
        "liuyao-unknown-line": compact(liuyao_chart(linesBottomToTop=[line(1, "yang", True)] + [
            line(p, "shaoyang", False) for p in range(2, 7)])),
        "liuyao-time-999999": compact(liuyao_chart(time="999999-01-01T00:00:00.000Z")),
        "liuyao-time-minus-999999": compact(liuyao_chart(time="-999999-01-01T00:00:00.000Z")),
        "bazi": compact(bazi_chart()),
        "bazi-record-id-smallest": compact(bazi_chart(recordId=-9223372036854775808)),
        "bazi-record-id-largest": compact(bazi_chart(recordId=9223372036854775807)),
        "bazi-36216-02-04": compact(bazi_chart(time="+036216-02-04T12:00:00.000")),
        "bazi-utc-2071": compact(bazi_chart(time="2071-10-31T11:22:00.000Z", longitude=75)),
        "bazi-shanghai-summer-time": compact(bazi_chart(time="1986-05-04T01:55:00.000", longitude=121.9)),
        # A member nested 50,000 arrays deep once overflowed the stack of
        # every copy and encoder after parsing.
        "bazi-deep-member": compact(bazi_chart())[:-1] + ',"x":' + deep(50000) + "}",
    },
    "stored_rows": {
        "liuyao-snapshot": compact(liuyao_snapshot()),
        "liuyao-snapshot-damaged-lines": compact(liuyao_snapshot(yaoList=["shaoyang", "laoyang?", "shaoyin"])),
        "liuyao-snapshot-date-only": compact(liuyao_snapshot(date=None, ganZhiDate="寅-甲子", bianGua=None)),
        "bazi-snapshot": compact(bazi_snapshot()),
        "bazi-snapshot-far-years": compact(bazi_snapshot(date="-999999-01-01T00:00:00.000Z",
                                                         createdAt="-292275-06-16T15:55:24.223Z")),
        "bazi-snapshot-six-digit-year": compact(bazi_snapshot(date="+012345-01-01T00:00:00.000Z")),
        # Local -999999 is a year further back in UTC, which the snapshot
        # writes with seven digits and once could not read back.
        "bazi-snapshot-local-minus-999999": compact(bazi_snapshot(date="-999999-01-01T00:00:00.0023")),
        "bazi-snapshot-without-creation-time": compact(
            {k: v for k, v in bazi_snapshot().items() if k != "createdAt"}),
        "backend-liuyao": compact({"date": "2024-05-01T06:30:00.000Z", "ganZhiDate": "", "question": "问事",
                                   "zhuaGua": "姤", "bianGua": "乾", "summary": "",
                                   "yaoList": "shaoyang,shaoyang,shaoyang,shaoyang,shaoyang,laoyin",
                                   "tags": "a,,b"}),
        "column-lines-not-a-list": "i42",
        "column-date-as-text": "tyesterday",
        "column-text-list": '["shaoyin","laoyang"]',
        "column-deep-list": deep(50000),
        "column-real": "r1e308",
        "column-blob": "b\x00\x01\x02",
    },
    "birth_data": {
        "solar": compact({"year": 1990, "month": 5, "day": 17, "hour": 8, "minute": 5, "gender": 1}),
        "lunar-leap": compact({"year": 2023, "month": 2, "day": 1, "hour": 8, "gender": 0, "calendar": "lunar",
                               "leapMonth": True}),
        "true-solar": compact({"year": 1986, "month": 5, "day": 4, "hour": 1, "minute": 55, "gender": 1,
                               "isSolar": True, "longitude": 121.9, "name": "李四", "region": "上海"}),
        "year-999999": compact({"year": 999999, "month": 1, "day": 1, "hour": 0, "gender": 1}),
        "year-36216": compact({"year": 36216, "month": 2, "day": 4, "hour": 12, "gender": 0}),
        "reals": compact({"year": 1990.0, "month": 5.0, "day": 17.0, "hour": 8.0, "minute": None, "gender": 1.0,
                          "longitude": 180.0}),
        "cast-values": compact({"countsBottomToTop": [9, 8, 7, 6, 7, 8], "question": "问财",
                                "time": "2024-03-01T08:05:09"}),
        "cast-names": compact({"originalName": "天风姤", "changedName": "乾", "movingLines": [1]}),
        "cast-random-far": compact({"random": True, "time": "999999-01-01T00:00:00Z"}),
        "cast-minus-999999": compact({"countsBottomToTop": [7, 7, 7, 7, 7, 7], "time": "-999999-01-01T00:00:00.000Z"}),
    },
    "tool_arguments": {
        "cast": compact({"countsBottomToTop": [9, 8, 7, 6, 7, 8], "question": "问财", "time": None}),
        "cast-names": compact({"originalName": "姤", "changedName": "乾", "movingLines": [1], "random": False}),
        "birth": compact({"year": 1990, "month": 5, "day": 17, "hour": 8, "minute": None, "gender": 1,
                          "calendar": "solar", "longitude": 116.4}),
        "patch": compact({"ref": {"databaseId": "0123456789abcdef0123456789abcdef", "type": "bazi", "id": 3},
                          "patch": {"label": "张三", "tags": ["事业", "婚姻"]}}),
        "deep-argument": compact({"question": "问"})[:-1] + ',"x":' + deep(50000) + "}",
        "huge-numbers": compact({"year": 1e308, "month": -9223372036854775808, "day": 18446744073709551615,
                                 "hour": 0.5, "gender": True}),
    },
    "time_text": {
        "local": "2024-03-01T08:05:09.000",
        "utc": "2071-10-31T11:22:00.000Z",
        "offset": "1990-05-17 08:05+08:00",
        "date-only": "2000-02-29",
        "shanghai-after-clocks-forward": "1986-05-04T03:05:00",
        "shanghai-skipped-hour": "1986-05-04T02:30:00",
        "new-york-repeated-hour": "2024-11-03T01:30:00",
        "reform-gap": "1582-10-10T12:00",
        "year-999999": "999999-01-01T00:00:00.000Z",
        "year-minus-999999": "-999999-01-01T00:00:00.000Z",
        "six-digit-year": "+012345-01-01T00:00:00.000Z",
        "last-charted-day": "9999-12-31T23:59:59.999",
        "first-charted-day": "0001-01-01T00:00:00",
        "microseconds": "2023-11-14T22:13:20.123456Z",
        "year-beyond-any-date-time": "-999999023-11-14T22:13:20.123456Z",
    },
}


def main():
    for target, entries in CORPUS.items():
        folder = os.path.join(ROOT, target)
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        for name, text in entries.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(text.encode("utf-8"))


if __name__ == "__main__":
    main()
