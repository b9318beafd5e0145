#!/usr/bin/env python3
"""Converts the Adobe CMap resources into the CMap data files read by lumbrake's CMapDB.

    python3 tools/gen_cmap_data.py [CMAP_DIR] [OUT_DIR]

CMAP_DIR (default /usr/share/poppler/cMap, from Debian's poppler-data) holds one folder per
character collection. Only files under Adobe's BSD-3 licence are read. OUT_DIR defaults to
python/lumbrake/cmap. Writes, gzip-compressed JSON:

  {name}.json.gz              {"CODE2CID": code tree, "IS_VERTICAL": bool} for every code-to-CID CMap
  to-unicode-{R-O}.json.gz    {"CID2UNICHR_H": {...}, "CID2UNICHR_V": {...}} for every Adobe-R-O-UCS2
                              CMap (CID to Unicode text)

A code tree maps the decimal text of each code byte to a CID or to the tree of longer codes.
"""
import gzip
import json
import os
import re
import sys

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TOKEN = re.compile(rb"%[^\r\n]*|<[0-9A-Fa-f\s]*>|/[^\s/<>\[\]{}()%]*|\[|\]|[^\s/<>\[\]{}()%]+|<<|>>|\(|\)|\{|\}")
MAX_RANGE = 1 << 17


def is_bsd_adobe(data):
    return b"Redistribution and use in source and binary forms" in data and b"Adobe" in data


def tokens(data):
    for m in TOKEN.finditer(data):
        t = m.group(0)
        if t.startswith(b"%"):
            continue
        yield t


def hexbytes(t):
    return bytes.fromhex(re.sub(rb"\s", b"", t[1:-1]).decode())


class CMapProgram:
    def __init__(self):
        self.codes = {}  # bytes -> cid
        self.unicode = {}  # cid -> text
        self.wmode = None
        self.usecmap = []


def utf16(b):
    return b.decode("utf-16-be", errors="ignore")


def parse(data):
    prog = CMapProgram()
    block = None
    ops = []
    for t in tokens(data):
        if t.startswith(b"<") and t != b"<<":
            ops.append(hexbytes(t))
            continue
        if t.startswith(b"/"):
            ops.append(t[1:].decode("latin-1"))
            continue
        if t in (b"[", b"]"):
            ops.append(t)
            continue
        if re.fullmatch(rb"[+-]?\d+", t):
            ops.append(int(t))
            continue
        word = t.decode("latin-1")
        if word.startswith("begin") and word in ("begincidrange", "begincidchar", "beginbfchar", "beginbfrange",
                                                  "begincodespacerange", "beginnotdefrange"):
            block = word[5:]
            ops = []
            continue
        if word.startswith("end") and block and word == "end" + block:
            if block == "cidrange":
                for i in range(0, len(ops) - 2, 3):
                    lo, hi, cid = ops[i:i + 3]
                    a, b = int.from_bytes(lo, "big"), int.from_bytes(hi, "big")
                    if b - a > MAX_RANGE:
                        continue
                    for k in range(b - a + 1):
                        prog.codes[(a + k).to_bytes(len(lo), "big")] = cid + k
            elif block == "cidchar":
                for i in range(0, len(ops) - 1, 2):
                    prog.codes[ops[i]] = ops[i + 1]
            elif block == "bfchar":
                for i in range(0, len(ops) - 1, 2):
                    prog.unicode[int.from_bytes(ops[i], "big")] = utf16(ops[i + 1])
            elif block == "bfrange":
                i = 0
                while i + 2 < len(ops):
                    lo, hi = int.from_bytes(ops[i], "big"), int.from_bytes(ops[i + 1], "big")
                    if ops[i + 2] == b"[":
                        j = i + 3
                        k = 0
                        while j < len(ops) and ops[j] != b"]":
                            if lo + k <= hi:
                                prog.unicode[lo + k] = utf16(ops[j])
                            k += 1
                            j += 1
                        i = j + 1
                    else:
                        dst = ops[i + 2]
                        base = int.from_bytes(dst, "big")
                        for k in range(hi - lo + 1):
                            prog.unicode[lo + k] = utf16((base + k).to_bytes(len(dst), "big"))
                        i += 3
            block = None
            ops = []
            continue
        if word == "usecmap" and ops and isinstance(ops[-1], str):
            prog.usecmap.append(ops[-1])
        if word == "def" and len(ops) >= 2 and ops[-2] == "WMode" and isinstance(ops[-1], int):
            prog.wmode = ops[-1]
        if block is None:
            ops = ops[-2:]
    return prog


def main():
    src = sys.argv[1] if len(sys.argv) > 1 else "/usr/share/poppler/cMap"
    out = sys.argv[2] if len(sys.argv) > 2 else os.path.join(REPO, "python", "lumbrake", "cmap")
    os.makedirs(out, exist_ok=True)
    files = {}
    for root, _dirs, names in os.walk(src):
        for n in names:
            path = os.path.join(root, n)
            data = open(path, "rb").read()
            if not is_bsd_adobe(data):
                continue
            files[n] = data
    if not files:
        sys.exit("gen_cmap_data: no CMap files under " + src)
    cache = {}

    def load(name, depth=0):
        if name in cache:
            return cache[name]
        prog = parse(files[name])
        codes = {}
        wmode = prog.wmode
        for used in prog.usecmap:
            if used in files and depth < 8:
                ucodes, uw = load(used, depth + 1)
                codes.update(ucodes)
                if wmode is None:
                    wmode = uw
        codes.update(prog.codes)
        cache[name] = (codes, wmode)
        return cache[name]

    written = 0
    for name in sorted(files):
        m = re.fullmatch(r"(Adobe-\w+)-UCS2", name)
        if m:
            prog = parse(files[name])
            table = {str(cid): text for cid, text in sorted(prog.unicode.items())}
            write(out, "to-unicode-" + m.group(1), {"CID2UNICHR_H": table, "CID2UNICHR_V": table})
            written += 1
            continue
        codes, wmode = load(name)
        if not codes:
            continue
        tree = {}
        for code, cid in codes.items():
            node = tree
            for b in code[:-1]:
                node = node.setdefault(str(b), {})
                if not isinstance(node, dict):
                    break
            else:
                node[str(code[-1])] = cid
        vertical = wmode == 1 if wmode is not None else name.endswith("V")
        write(out, name, {"CODE2CID": tree, "IS_VERTICAL": vertical})
        written += 1
    print("gen_cmap_data: wrote %d files to %s" % (written, out))


def write(out, name, value):
    with gzip.open(os.path.join(out, name + ".json.gz"), "wt", encoding="utf-8", compresslevel=6) as f:
        json.dump(value, f, ensure_ascii=False, separators=(",", ":"))


if __name__ == "__main__":
    main()
