"""CMaps for Python: CMapDB and its data files (search folders, containment, every failure), and the
CMap, IdentityCMap, IdentityCMapByte and UnicodeMap classes."""
import gc
import gzip
import inspect
import json
import os
import sys
import threading
import types

import pytest

import _kestune
from _kestune import CMap, CMapDB, IdentityCMap, IdentityCMapByte, UnicodeMap


def package_cmap_folder():
    import lumbrake

    return os.path.join(os.path.dirname(lumbrake.__file__), "cmap")


@pytest.fixture
def cmap_data():
    """The generated data files in lumbrake's cmap folder (written by `make build`)."""
    folder = package_cmap_folder()
    if not os.path.exists(os.path.join(folder, "90ms-RKSJ-H.json.gz")):
        pytest.skip("CMap data not generated (run `make build`)")
    return folder


@pytest.fixture
def folder(tmp_path, monkeypatch):
    """An empty CMAP_PATH folder."""
    d = tmp_path / "cmaps"
    d.mkdir()
    monkeypatch.setenv("CMAP_PATH", str(d))
    return d


def write_json(path, value, raw=None):
    text = raw if raw is not None else json.dumps(value)
    with gzip.open(path, "wb") as f:
        f.write(text.encode("utf-8") if isinstance(text, str) else text)


def expect(exc, message, call):
    with pytest.raises(exc) as info:
        call()
    assert info.value.args == (message,)


# --- CMapDB questions and identity maps --------------------------------------------------------

@pytest.mark.parametrize(
    "name, vertical, identity, identity_byte, cjk",
    [
        ("Identity-H", False, True, False, False),
        ("Identity-V", True, True, False, False),
        ("DLIdent-H", False, True, False, False),
        ("DLIdent-V", True, True, False, False),
        ("OneByteIdentityH", False, False, True, False),
        ("OneByteIdentityV", True, False, True, False),
        ("identity-h", False, False, False, False),
        ("Identity\0-H", False, False, False, False),
        ("90ms-RKSJ-V", True, False, False, True),
        ("UniJIS-UTF16-H", False, False, False, True),
        ("UniJIS-UTF32-H", False, False, False, False),
        ("h", False, False, False, False),
        ("H", False, False, False, True),
        ("V", True, False, False, True),
        ("", False, False, False, False),
    ],
)
def test_name_predicates(name, vertical, identity, identity_byte, cjk):
    assert CMapDB.is_vertical(name) is vertical
    assert CMapDB.is_identity_cmap(name) is identity
    assert CMapDB.is_identity_cmap_byte(name) is identity_byte
    assert CMapDB.is_cjk_2byte_cmap(name) is cjk


def test_identity_maps_come_without_the_file_system(monkeypatch):
    # Identity names never look for the package or a file.
    monkeypatch.setitem(sys.modules, "lumbrake", None)
    cases = [("Identity-H", IdentityCMap), ("Identity-V", IdentityCMap), ("DLIdent-V", IdentityCMap),
             ("OneByteIdentityH", IdentityCMapByte), ("OneByteIdentityV", IdentityCMapByte),
             ("Iden\0tity-H", IdentityCMap), ("\0OneByteIdentityV\0", IdentityCMapByte)]
    for name, cls in cases:
        assert type(CMapDB.get_cmap(name)) is cls
    assert CMapDB.get_cmap("Identity-V").decode(b"\x01\x02\x03") == (0x102,)
    assert CMapDB.get_cmap("OneByteIdentityV").decode(b"\x00\xff") == (0, 255)


@pytest.mark.parametrize(
    "cmap, data, cids",
    [
        (IdentityCMap(), b"\x00\x01\x12\x34\xff", (1, 0x1234)),
        (IdentityCMap(vertical=True), b"", ()),
        (IdentityCMap(), bytearray(b"\xff\xff"), (0xFFFF,)),
        (IdentityCMap(), memoryview(b"\x00\x41\x00\x42")[2:], (0x42,)),
        (IdentityCMapByte(), b"\x00\xff", (0, 255)),
        (IdentityCMapByte(True), memoryview(b"a1b2")[::2], (97, 98)),
        (CMap(), b"\x00\x01abc", ()),
    ],
)
def test_decode(cmap, data, cids):
    assert cmap.decode(data) == cids


@pytest.mark.parametrize(
    "call, label",
    [
        (lambda: CMap().decode("abc"), "CMap.decode"),
        (lambda: IdentityCMap().decode("abc"), "IdentityCMap.decode"),
        (lambda: IdentityCMapByte().decode([1, 2]), "IdentityCMapByte.decode"),
        (lambda: IdentityCMapByte().decode(None), "IdentityCMapByte.decode"),
    ],
)
def test_decode_needs_bytes(call, label):
    expect(TypeError, label + " expects a bytes-like object", call)


def test_classes_constructors_and_signatures():
    assert str(inspect.signature(CMapDB.get_cmap)) == "(name)"
    assert str(inspect.signature(CMapDB.get_unicode_map)) == "(name, vertical=False)"
    assert str(inspect.signature(CMapDB.is_cjk_2byte_cmap)) == "(name)"
    assert str(inspect.signature(IdentityCMap)) == "(vertical=False)"
    assert str(inspect.signature(IdentityCMapByte)) == "(vertical=False)"
    assert str(inspect.signature(CMap)) == "()"
    assert str(inspect.signature(UnicodeMap)) == "()"
    assert isinstance(inspect.getattr_static(CMapDB, "get_cmap"), types.ClassMethodDescriptorType)
    assert CMapDB.get_unicode_map.__self__ is CMapDB
    with pytest.raises(TypeError):
        CMapDB()
    for cls in (CMap, IdentityCMap, IdentityCMapByte, UnicodeMap, CMapDB):
        with pytest.raises(TypeError):
            type("Sub", (cls,), {})
    with pytest.raises(TypeError, match="argument 'vertical'"):
        IdentityCMap(vertical=1)
    with pytest.raises(TypeError, match="argument 'name'"):
        CMapDB.is_vertical(b"H")
    with pytest.raises(TypeError, match="argument 'vertical'"):
        CMapDB.get_unicode_map("Adobe-Japan1", vertical="yes")
    with pytest.raises(TypeError):
        CMapDB.get_cmap()


def test_empty_maps():
    c = CMap()
    assert repr(c) == "<CMap: ?>"
    assert c.attrs == {} and c.code2cid == {}
    u = UnicodeMap()
    assert repr(u) == "<UnicodeMap: ?>"
    assert u.cid2unichr == {}
    assert u.get_unichr(0) is None and u.get_unichr(2**32 - 1) is None


@pytest.mark.parametrize("cid, exc", [(-1, OverflowError), (2**32, OverflowError), (1.0, TypeError), ("1", TypeError)])
def test_get_unichr_cid_range(cid, exc):
    with pytest.raises(exc):
        UnicodeMap().get_unichr(cid)


# --- maps from the generated data ---------------------------------------------------------------

def test_predefined_cmap(cmap_data):
    m = CMapDB.get_cmap("90ms-RKSJ-H")
    assert type(m) is CMap
    assert repr(m) == "<CMap: 90ms-RKSJ-H>"
    assert m.attrs == {"CMapName": "90ms-RKSJ-H"}
    assert m.decode(b"\x81\x40ab") == (633, 296, 297)
    assert m.code2cid[0x81][0x40] == 633
    assert m.code2cid is m.code2cid and m.attrs is m.attrs
    other = CMapDB.get_cmap("90ms-RKSJ-H")
    assert other is not m and other.code2cid is not m.code2cid
    assert repr(CMapDB.get_cmap("90ms-\0RKSJ-H\0")) == "<CMap: 90ms-RKSJ-H>"


def test_predefined_vertical_cmap_uses_its_parent(cmap_data):
    v = CMapDB.get_cmap("UniJIS-UCS2-V")
    assert v.attrs == {"CMapName": "UniJIS-UCS2-V", "WMode": "1"}
    h = CMapDB.get_cmap("UniJIS-UCS2-H")
    # The vertical CMap keeps the horizontal one's codes and replaces a few by vertical forms.
    assert v.decode("あ".encode("utf-16-be")) == h.decode("あ".encode("utf-16-be"))
    assert h.decode("、".encode("utf-16-be")) == (634,)
    assert v.decode("、".encode("utf-16-be")) == (7887,)


def test_predefined_unicode_maps(cmap_data):
    h = CMapDB.get_unicode_map("Adobe-Japan1")
    v = CMapDB.get_unicode_map(name="Adobe-Japan1", vertical=True)
    assert repr(h) == "<UnicodeMap: Adobe-Japan1>" and repr(v) == "<UnicodeMap: Adobe-Japan1>"
    assert h.get_unichr(34) == "A" and v.get_unichr(34) == "A"
    # CID 8282 is the vertical right single quote: a low quote when read horizontally.
    assert h.get_unichr(8282) == "\u201a"
    assert v.get_unichr(8282) == "\u2019"
    assert v.cid2unichr[7887] == "\u3001"
    assert h.cid2unichr is h.cid2unichr
    assert len(h.cid2unichr) > 20000
    assert CMapDB.get_unicode_map("Adobe-Japan1\0").get_unichr(34) == "A"


# --- the data files: search folders -------------------------------------------------------------

CODES = {"CODE2CID": {"65": 1, "129": {"64": 633}}}


def test_cmap_path_folder_comes_first(folder, cmap_data):
    write_json(folder / "90ms-RKSJ-H.json.gz", {"CODE2CID": {"65": 4242}})
    assert CMapDB.get_cmap("90ms-RKSJ-H").decode(b"A") == (4242,)
    (folder / "90ms-RKSJ-H.json.gz").unlink()
    # The package folder is searched next.
    assert CMapDB.get_cmap("90ms-RKSJ-H").decode(b"A") == (264,)


@pytest.mark.parametrize("value", ["", "\udcff"])
def test_cmap_path_empty_or_not_unicode(monkeypatch, cmap_data, value):
    # An empty folder cannot be canonicalised; a value that is not UTF-8 selects the default
    # folder. Either way the package folder still serves.
    monkeypatch.setenv("CMAP_PATH", value)
    assert CMapDB.get_cmap("90ms-RKSJ-H").decode(b"A") == (264,)


def test_empty_cmap_path_ignores_files_in_the_working_folder(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    monkeypatch.setenv("CMAP_PATH", "")
    write_json(tmp_path / "Only-Here.json.gz", CODES)
    expect(KeyError, "CMap not found: Only-Here", lambda: CMapDB.get_cmap("Only-Here"))


def test_changes_take_effect_on_the_next_call(folder):
    write_json(folder / "T.json.gz", {"CODE2CID": {"65": 1}})
    first = CMapDB.get_cmap("T")
    write_json(folder / "T.json.gz", {"CODE2CID": {"65": 2}})
    assert (first.decode(b"A"), CMapDB.get_cmap("T").decode(b"A")) == ((1,), (2,))


def test_names_cannot_leave_the_folders(folder, tmp_path):
    write_json(tmp_path / "outside.json.gz", CODES)
    sub = folder / "sub"
    sub.mkdir()
    write_json(sub / "inner.json.gz", CODES)
    os.symlink(tmp_path / "outside.json.gz", folder / "link.json.gz")
    os.symlink(sub / "inner.json.gz", folder / "inlink.json.gz")
    for name in ("../outside", str(tmp_path / "outside"), "link", "sub/../../outside", "/etc/passwd",
                 "../cmaps/../outside"):
        expect(KeyError, "CMap not found: " + name, lambda: CMapDB.get_cmap(name))
        expect(KeyError, "CMap not found: to-unicode-" + name, lambda: CMapDB.get_unicode_map(name))
    # Names that stay inside, by a sub-folder, "..", an absolute path or a link, are found.
    for name in ("sub/inner", "sub/../sub/inner", str(sub / "inner"), "inlink"):
        assert CMapDB.get_cmap(name).decode(b"A") == (1,)


def test_a_sibling_folder_with_a_longer_name_is_outside(tmp_path, monkeypatch):
    (tmp_path / "a").mkdir()
    (tmp_path / "ab").mkdir()
    write_json(tmp_path / "ab" / "x.json.gz", CODES)
    monkeypatch.setenv("CMAP_PATH", str(tmp_path / "a"))
    expect(KeyError, "CMap not found: ../ab/x", lambda: CMapDB.get_cmap("../ab/x"))


def test_companion_package_problems_are_raised(monkeypatch, folder):
    write_json(folder / "T.json.gz", CODES)
    monkeypatch.setitem(sys.modules, "lumbrake", types.ModuleType("lumbrake"))
    with pytest.raises(AttributeError):
        CMapDB.get_cmap("T")
    fake = types.ModuleType("lumbrake")
    fake.__file__ = None
    monkeypatch.setitem(sys.modules, "lumbrake", fake)
    with pytest.raises(TypeError):
        CMapDB.get_unicode_map("T")
    monkeypatch.setitem(sys.modules, "lumbrake", None)
    with pytest.raises(ImportError):
        CMapDB.get_cmap("T")


def test_package_folder_follows_the_package_file(monkeypatch, tmp_path):
    pkg = tmp_path / "pkg"
    (pkg / "cmap").mkdir(parents=True)
    write_json(pkg / "cmap" / "P.json.gz", {"CODE2CID": {"66": 2}})
    fake = types.ModuleType("lumbrake")
    fake.__file__ = str(pkg / "__init__.py")
    monkeypatch.setitem(sys.modules, "lumbrake", fake)
    monkeypatch.setenv("CMAP_PATH", str(tmp_path / "missing"))
    assert CMapDB.get_cmap("P").decode(b"B") == (2,)


# --- the data files: reading failures -----------------------------------------------------------

def test_open_failures_end_the_search(folder, cmap_data):
    # A FIFO is refused at once (reading it would wait for a writer), even though the package
    # folder holds a good copy.
    os.mkfifo(folder / "90ms-RKSJ-H.json.gz")
    path = os.path.realpath(folder / "90ms-RKSJ-H.json.gz")
    expect(ValueError, "failed to open %s: not a regular file" % path, lambda: CMapDB.get_cmap("90ms-RKSJ-H"))


@pytest.mark.skipif(os.geteuid() == 0, reason="root reads files whatever their mode")
def test_unreadable_file(folder, cmap_data):
    p = folder / "90ms-RKSJ-H.json.gz"
    write_json(p, CODES)
    p.chmod(0)
    expect(ValueError, "failed to open %s: Permission denied" % os.path.realpath(p),
           lambda: CMapDB.get_cmap("90ms-RKSJ-H"))


def gz(data):
    return gzip.compress(data)


@pytest.mark.parametrize(
    "content",
    [
        b"",
        b'{"CODE2CID": {}}',                      # plain JSON, not gzip
        gz(b'{"CODE2CID": {}}')[:-10],             # truncated
        gz(b'{"CODE2CID": {}}') + b"garbage",      # not a further gzip member
        gz(b'{"CODE2CID": {}'),                    # JSON cut short
        gz(b'{"CODE2CID": {}} x'),                 # characters after the value
        gz(b'{"CODE2CID": {}} {}'),                # a second value
        gz(b'{"CODE2CID": {"65": 1,}}'),           # syntax
        gz(b'{"CODE2CID": {"65": "\xff"}}'),      # not UTF-8
        gz(b"[" * 200 + b"]" * 200),               # nesting past the reader's limit
        gz(b'{"CODE2CID": {"65": 1}} // comment'),
    ],
)
def test_unparsable_files(folder, content):
    (folder / "T.json.gz").write_bytes(content)
    with pytest.raises(ValueError) as info:
        CMapDB.get_cmap("T")
    assert info.value.args[0].startswith("failed to parse %s: " % os.path.realpath(folder / "T.json.gz"))


def test_a_folder_named_like_the_file_fails_to_parse(folder):
    (folder / "T.json.gz").mkdir()
    with pytest.raises(ValueError) as info:
        CMapDB.get_cmap("T")
    assert info.value.args[0] == "failed to parse %s: Is a directory" % os.path.realpath(folder / "T.json.gz")


@pytest.mark.parametrize(
    "content",
    [
        gz(b' \n\t{"CODE2CID": {"65": 1}}\r\n '),
        gz(b'{"CODE2CID":') + gz(b' {"65": 1}}'),  # two gzip members
        gz(b'{"IGNORED": [1, 2, {"x": null}], "CODE2CID": {"65": 1}}'),
        gz(b"{\"CODE2CID\": {\"65\": 1, \"9\": {\"1\": {\"2\": {\"3\": 5}}}}}"),
    ],
)
def test_readable_files(folder, content):
    (folder / "T.json.gz").write_bytes(content)
    assert CMapDB.get_cmap("T").decode(b"A") == (1,)


# --- the data files: content -----------------------------------------------------------------

@pytest.mark.parametrize(
    "value, message",
    [
        ([], "CODE2CID missing from CMap data"),
        ({}, "CODE2CID missing from CMap data"),
        ({"code2cid": {}}, "CODE2CID missing from CMap data"),
        ({"CODE2CID": []}, "CODE2CID must be an object"),
        ({"CODE2CID": 5}, "CODE2CID must be an object"),
        ({"CODE2CID": {"-7": 1}}, "CODE2CID key is not int: -7"),
        ({"CODE2CID": {"+": 1}}, "CODE2CID key is not int: +"),
        ({"CODE2CID": {"7.0": 1}}, "CODE2CID key is not int: 7.0"),
        ({"CODE2CID": {"0x7": 1}}, "CODE2CID key is not int: 0x7"),
        ({"CODE2CID": {"": 1}}, "CODE2CID key is not int: "),
        ({"CODE2CID": {"++7": 1}}, "CODE2CID key is not int: ++7"),
        ({"CODE2CID": {" 7": 1}}, "CODE2CID key is not int:  7"),
        ({"CODE2CID": {"70000": 1}}, "CODE2CID key is not int: 70000"),
        ({"CODE2CID": {"256": 1}}, "CODE2CID key out of range: 256"),
        ({"CODE2CID": {"65535": 1}}, "CODE2CID key out of range: 65535"),
        ({"CODE2CID": {"1": {"300": 1}}}, "CODE2CID key out of range: 300"),
        ({"CODE2CID": {"65": 4294967296}}, "CODE2CID cid out of range"),
        ({"CODE2CID": {"65": 18446744073709551615}}, "CODE2CID cid out of range"),
        ({"CODE2CID": {"65": -1}}, "CODE2CID values must be objects or integers"),
        ({"CODE2CID": {"65": 1.5}}, "CODE2CID values must be objects or integers"),
        ({"CODE2CID": {"65": 1.0}}, "CODE2CID values must be objects or integers"),
        ({"CODE2CID": {"65": True}}, "CODE2CID values must be objects or integers"),
        ({"CODE2CID": {"65": "1"}}, "CODE2CID values must be objects or integers"),
        ({"CODE2CID": {"65": None}}, "CODE2CID values must be objects or integers"),
        ({"CODE2CID": {"65": [1]}}, "CODE2CID values must be objects or integers"),
        ({"CODE2CID": {"65": 1, "66": {"1": []}}}, "CODE2CID values must be objects or integers"),
    ],
)
def test_cmap_content_errors(folder, value, message):
    write_json(folder / "T.json.gz", value)
    expect(ValueError, message, lambda: CMapDB.get_cmap("T"))


def test_cmap_content(folder):
    write_json(folder / "T.json.gz", {"CODE2CID": {"32": 1, "129": {"64": 633}, "1": {"2": {"3": 7}}}})
    m = CMapDB.get_cmap("T")
    assert m.attrs == {"CMapName": "T"}
    assert m.code2cid == {32: 1, 129: {64: 633}, 1: {2: {3: 7}}}
    assert m.decode(b"\x20\x81\x40\x01\x02\x03\x05") == (1, 633, 7)


def test_keys_naming_one_byte_last_one_wins(folder):
    # Keys are read in byte order of their text: "+7" < "007" < "7".
    write_json(folder / "T.json.gz", {"CODE2CID": {"7": 3, "+7": 1, "007": 2, "0": 0}})
    m = CMapDB.get_cmap("T")
    assert m.decode(b"\x07\x00") == (3, 0)
    assert m.code2cid == {0: 0, 7: 3}


def test_cid_limits(folder):
    write_json(folder / "T.json.gz", {"CODE2CID": {"1": 0, "2": 4294967295}, "IS_VERTICAL": False})
    assert CMapDB.get_cmap("T").decode(b"\x01\x02") == (0, 4294967295)
    (folder / "T.json.gz").write_bytes(gz(b'{"CODE2CID": {"1": -0}}'))
    assert CMapDB.get_cmap("T").decode(b"\x01") == (0,)


@pytest.mark.parametrize(
    "name, is_vertical, vertical",
    [
        ("T-H", None, False),
        ("T-V", None, True),
        ("T-V", "yes", True),
        ("T-H", 1, False),
        ("T-V", False, False),
        ("T-H", True, True),
    ],
)
def test_writing_mode(folder, name, is_vertical, vertical):
    value = {"CODE2CID": {}}
    if is_vertical is not None:
        value["IS_VERTICAL"] = is_vertical
    write_json(folder / (name + ".json.gz"), value)
    m = CMapDB.get_cmap(name)
    assert m.attrs == ({"CMapName": name, "WMode": "1"} if vertical else {"CMapName": name})
    assert m.code2cid == {}


def test_conflicting_codes_make_code2cid_fail_every_time(folder):
    # "+129" (read first) adds the code 81 40; "129" then adds the one-byte code 81.
    write_json(folder / "T.json.gz", {"CODE2CID": {"129": 5, "+129": {"64": 633}}})
    m = CMapDB.get_cmap("T")
    assert m.decode(b"\x81\x40\x81") == (633, 5)
    for _ in range(2):
        with pytest.raises(TypeError):
            m.code2cid
    assert m.attrs == {"CMapName": "T"}


@pytest.mark.parametrize(
    "value, vertical, message",
    [
        ({"CID2UNICHR_H": {}}, True, "CID2UNICHR_V missing from Unicode map"),
        ({"CID2UNICHR_V": {}}, False, "CID2UNICHR_H missing from Unicode map"),
        ([], False, "CID2UNICHR_H missing from Unicode map"),
        ({"CID2UNICHR_H": []}, False, "CID2UNICHR must be an object"),
        ({"CID2UNICHR_V": "x"}, True, "CID2UNICHR must be an object"),
        ({"CID2UNICHR_H": {"x": "a"}}, False, "CID2UNICHR key is not int: x"),
        ({"CID2UNICHR_H": {"4294967296": "a"}}, False, "CID2UNICHR key is not int: 4294967296"),
        ({"CID2UNICHR_H": {"-1": "a"}}, False, "CID2UNICHR key is not int: -1"),
        ({"CID2UNICHR_H": {"1": 65}}, False, "CID2UNICHR values must be strings"),
        ({"CID2UNICHR_H": {"1": None}}, False, "CID2UNICHR values must be strings"),
        ({"CID2UNICHR_H": {"1": "a", "x": 5}}, False, "CID2UNICHR key is not int: x"),
    ],
)
def test_unicode_content_errors(folder, value, vertical, message):
    write_json(folder / "to-unicode-T.json.gz", value)
    expect(ValueError, message, lambda: CMapDB.get_unicode_map("T", vertical))


def test_unicode_content(folder):
    write_json(folder / "to-unicode-T.json.gz", {
        "CID2UNICHR_H": {"1": "a", "+2": "bc", "0002": "b", "4294967295": "\U0001F600", "3": ""},
        "CID2UNICHR_V": {"1": "\u3001"},
    })
    h = CMapDB.get_unicode_map("T")
    assert h.cid2unichr == {1: "a", 2: "b", 4294967295: "\U0001F600", 3: ""}
    assert [h.get_unichr(c) for c in (1, 2, 4294967295, 5)] == ["a", "b", "\U0001F600", None]
    v = CMapDB.get_unicode_map("T", vertical=True)
    assert v.cid2unichr == {1: "\u3001"} and v.get_unichr(2) is None
    assert repr(v) == "<UnicodeMap: T>"


def test_missing_files_name_the_file_looked_for(folder):
    expect(KeyError, "CMap not found: No-Such-H", lambda: CMapDB.get_cmap("No-Such-H"))
    expect(KeyError, "CMap not found: to-unicode-Adobe-Nothing",
           lambda: CMapDB.get_unicode_map("Adobe-Nothing", vertical=True))
    expect(KeyError, "CMap not found: No-Such-H", lambda: CMapDB.get_cmap("No-Such-H\0"))


# --- caches ------------------------------------------------------------------------------------

def test_caches_belong_to_the_object(folder):
    write_json(folder / "T.json.gz", CODES)
    m = CMapDB.get_cmap("T")
    m.code2cid[65] = 99
    m.attrs["extra"] = "x"
    assert m.code2cid[65] == 99 and m.attrs["extra"] == "x"
    assert m.decode(b"A") == (1,)
    assert CMapDB.get_cmap("T").code2cid[65] == 1


def test_caches_take_part_in_garbage_collection(folder):
    import weakref

    write_json(folder / "T.json.gz", CODES)
    write_json(folder / "to-unicode-T.json.gz", {"CID2UNICHR_H": {"1": "a"}})
    class Marker:
        pass

    m = CMapDB.get_cmap("T")
    u = CMapDB.get_unicode_map("T")
    markers = [Marker(), Marker()]
    m.attrs["self"] = m  # cycles through the cached dicts
    m.attrs["marker"] = markers[0]
    u.cid2unichr["self"] = u
    u.cid2unichr["marker"] = markers[1]
    refs = [weakref.ref(x) for x in markers]
    del m, u, markers
    gc.collect()
    assert all(r() is None for r in refs)


def test_loading_from_threads(folder):
    write_json(folder / "T.json.gz", {"CODE2CID": {str(b): b for b in range(256)}})
    results = []

    def work():
        for _ in range(20):
            results.append(CMapDB.get_cmap("T").decode(bytes(range(256))))

    threads = [threading.Thread(target=work) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == [tuple(range(256))] * 80


def test_loading_on_a_thread_with_a_small_stack(folder):
    write_json(folder / "T.json.gz", {"CODE2CID": {"1": {"2": {"3": 4}}}})
    out = []
    old = threading.stack_size(64 * 1024)
    try:
        t = threading.Thread(target=lambda: out.append(CMapDB.get_cmap("T").decode(b"\x01\x02\x03")))
        t.start()
        t.join()
    finally:
        threading.stack_size(old)
    assert out == [(4,)]
