#!/usr/bin/env python3
"""Converts the Adobe CMap resources into the CMap data files read by lumbrake's CMapDB.

    python3 tools/gen_cmap_data.py [CMAP_DIR] [OUT_DIR]

CMAP_DIR (default /usr/share/poppler/cMap, from Debian's poppler-data) holds one folder per
character collection. Only files under Adobe's BSD-3 licence are read. OUT_DIR defaults to
python/lumbrake/cmap. Writes, gzip-compressed JSON:

  {name}.json.gz              {"CODE2CID": code tree, "IS_VERTICAL": bool} for every code-to-CID CMap
  to-unicode-{R-O}.json.gz    {"CID2UNICHR_H": {...}, "CID2UNICHR_V": {...}} for every Adobe-R-O-UCS2
                              CMap (CID to Unicode text)

CODE2CID holds every cidchar and cidrange code, the codes of `usecmap` CMaps included (a CMap's own
entries win), and IS_VERTICAL is true for /WMode 1. CID2UNICHR_H is the Adobe-R-O-UCS2 CMap;
CID2UNICHR_V is the same table with the vertical glyphs of the collection's Uni*-V CMaps added: each
of those CMaps maps Unicode codes to the CIDs of vertical forms, so inverting their own entries gives
those CIDs their text (where CMaps disagree, the text most of them give).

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
    return bytes.fromhex(t[1:-1].decode())  # fromhex skips white space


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
                        sys.exit("gen_cmap_data: cidrange %s-%s is too large" % (lo.hex(), hi.hex()))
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


# The encoding of the codes of a Unicode-keyed CMap, from its name (UniJIS-UTF16-V, UniGB-UCS2-V ...).
CODE_ENCODINGS = (("-UTF32-", "utf-32-be"), ("-UTF16-", "utf-16-be"), ("-UCS2-", "utf-16-be"), ("-UTF8-", "utf-8"))


def code_encoding(name):
    for part, enc in CODE_ENCODINGS:
        if part in name:
            return enc
    return None


def collection(data):
    """Registry-Ordering of the CMap's CIDSystemInfo (Adobe-Japan1), or None."""
    reg = re.search(rb"/Registry\s*\(([^)]*)\)", data)
    order = re.search(rb"/Ordering\s*\(([^)]*)\)", data)
    if not reg or not order:
        return None
    return (reg.group(1) + b"-" + order.group(1)).decode("latin-1")


def vertical_overrides(files, parsed):
    """Per collection, CID -> text from the Uni*-V CMaps' own entries (the vertical glyphs they
    substitute for Unicode codes), inverted. Returns {collection: {cid: {text: votes}}}."""
    out = {}
    for name in sorted(files):
        if not (name.startswith("Uni") and name.endswith("-V")):
            continue
        enc = code_encoding(name)
        coll = collection(files[name])
        if enc is None or coll is None:
            continue
        votes = out.setdefault(coll, {})
        for code, cid in parsed(name).codes.items():
            try:
                text = code.decode(enc)
            except UnicodeDecodeError:
                continue
            if text:
                tally = votes.setdefault(cid, {})
                tally[text] = tally.get(text, 0) + 1
    return out


def pick_vertical_text(tally, horizontal):
    """The text most Uni*-V CMaps give a CID; a tie goes to the horizontal text when it is among
    the best, else to the smallest text."""
    best = max(tally.values())
    top = sorted(t for t, n in tally.items() if n == best)
    return horizontal if horizontal in top else top[0]


BYTE_KEYS = [str(b) for b in range(256)]


def code_tree(name, codes):
    """The nested {byte: cid or tree} form of the codes. A code that is a prefix of another one
    cannot be stored beside it: it is reported and dropped, the longer code kept."""
    tree = {}
    for code, cid in codes.items():
        node = tree
        for i, b in enumerate(code[:-1]):
            key = BYTE_KEYS[b]
            nxt = node.get(key)
            if not isinstance(nxt, dict):
                if nxt is not None:
                    print("gen_cmap_data: %s: code %s is a prefix of %s, dropped"
                          % (name, code[:i + 1].hex(), code.hex()), file=sys.stderr)
                nxt = node[key] = {}
            node = nxt
        key = BYTE_KEYS[code[-1]]
        if isinstance(node.get(key), dict):
            print("gen_cmap_data: %s: code %s is a prefix of longer codes, dropped" % (name, code.hex()),
                  file=sys.stderr)
            continue
        node[key] = cid
    return tree


def main():
    src = sys.argv[1] if len(sys.argv) > 1 else "/usr/share/poppler/cMap"
    out = sys.argv[2] if len(sys.argv) > 2 else os.path.join(REPO, "python", "lumbrake", "cmap")
    # The conversion takes several seconds: say so, so that a build does not look stuck here.
    print("gen_cmap_data: converting the Adobe CMaps of %s into %s (takes a few seconds)" % (src, out), flush=True)
    os.makedirs(out, exist_ok=True)
    files = {}
    for root, _dirs, names in os.walk(src):
        for n in names:
            path = os.path.join(root, n)
            with open(path, "rb") as f:
                data = f.read()
            if not is_bsd_adobe(data):
                continue
            if n in files:
                sys.exit("gen_cmap_data: two CMaps named %s under %s" % (n, src))
            files[n] = data
    if not files:
        sys.exit("gen_cmap_data: no CMap files under " + src)
    programs = {}

    def parsed(name):
        if name not in programs:
            programs[name] = parse(files[name])
        return programs[name]

    cache = {}

    def load(name, depth=0):
        if name in cache:
            return cache[name]
        prog = parsed(name)
        codes = {}
        wmode = prog.wmode
        for used in prog.usecmap:
            if used not in files or depth >= 8:
                sys.exit("gen_cmap_data: %s uses %s, which cannot be resolved" % (name, used))
            ucodes, uw = load(used, depth + 1)
            codes.update(ucodes)
            if wmode is None:
                wmode = uw
        codes.update(prog.codes)
        cache[name] = (codes, wmode)
        return cache[name]

    overrides = vertical_overrides(files, parsed)
    written = 0
    for name in sorted(files):
        m = re.fullmatch(r"(Adobe-\w+)-UCS2", name)
        if m:
            coll = m.group(1)
            horizontal = dict(parsed(name).unicode)
            vertical = dict(horizontal)
            for cid, tally in overrides.get(coll, {}).items():
                vertical[cid] = pick_vertical_text(tally, horizontal.get(cid))
            write(out, "to-unicode-" + coll, {
                "CID2UNICHR_H": {str(cid): text for cid, text in sorted(horizontal.items())},
                "CID2UNICHR_V": {str(cid): text for cid, text in sorted(vertical.items())},
            })
            written += 1
            continue
        codes, wmode = load(name)
        if not codes:
            continue
        vertical = wmode == 1 if wmode is not None else name.endswith("V")
        write(out, name, {"CODE2CID": code_tree(name, codes), "IS_VERTICAL": vertical})
        written += 1
    print("gen_cmap_data: wrote %d files to %s" % (written, out))


def write(out, name, value):
    # Written under a temporary name first, so an interrupted run leaves no truncated data file.
    path = os.path.join(out, name + ".json.gz")
    tmp = path + ".tmp"
    text = json.dumps(value, ensure_ascii=False, separators=(",", ":"))
    with gzip.open(tmp, "wb", compresslevel=6) as f:
        f.write(text.encode("utf-8"))
    os.replace(tmp, path)


if __name__ == "__main__":
    main()
