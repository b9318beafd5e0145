"""The CMap data files: the generator (tools/gen_cmap_data.py) over a small set of Adobe-style
CMaps, and a pip-built copy of the package whose cmap folder serves CMapDB."""
import gzip
import importlib.util
import json
import os
import shutil
import subprocess
import sys
import textwrap

import pytest

import _kestune
from _kestune import CMapDB
from helpers import ROOT

GENERATOR = os.path.join(ROOT, "tools", "gen_cmap_data.py")
POPPLER_CMAPS = "/usr/share/poppler/cMap"

LICENCE = """%%Copyright: Copyright 1990-2023 Adobe. All rights reserved.
%%Copyright: Redistribution and use in source and binary forms, with or
%%Copyright: without modification, are permitted provided that the
%%Copyright: following conditions are met:
"""


def cmap(name, body, ordering="Test1", usecmap=None, wmode=None):
    parts = ["%!PS-Adobe-3.0 Resource-CMap", LICENCE, "/CIDInit /ProcSet findresource begin",
             "12 dict begin", "begincmap"]
    if usecmap:
        parts.append("/%s usecmap" % usecmap)
    parts.append("/CIDSystemInfo 3 dict dup begin\n  /Registry (Adobe) def\n  /Ordering (%s) def\n"
                 "  /Supplement 0 def\nend def" % ordering)
    parts.append("/CMapName /%s def" % name)
    if wmode is not None:
        parts.append("/WMode %d def" % wmode)
    parts.append(textwrap.dedent(body))
    parts.append("endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend")
    return "\n".join(parts)


SOURCES = {
    "Adobe-Test1/Test-H": cmap("Test-H", """
        1 begincodespacerange <00> <80> endcodespacerange
        2 begincidrange
        <20> <22> 1
        <8140> <8142> 600
        endcidrange
        1 begincidchar
        <41> 65
        endcidchar""", wmode=0),
    "Adobe-Test1/Test-V": cmap("Test-V", """
        1 begincidchar
        <8141> 700
        endcidchar""", usecmap="Test-H", wmode=1),
    "Adobe-Test1/NoMode-V": cmap("NoMode-V", """
        1 begincidchar <42> 5 endcidchar"""),
    "Adobe-Test1/Adobe-Test1-UCS2": cmap("Adobe-Test1-UCS2", """
        3 beginbfchar
        <0001> <0041>
        <0700> <201a>
        <0800> <d840dc0b>
        endbfchar
        2 beginbfrange
        <0002> <0003> <0042>
        <0010> <0011> [<0061> <00620063>]
        endbfrange"""),
    # Vertical forms: CID 700 stands for U+2019, CID 701 for U+FF5E by two votes to one.
    "Adobe-Test1/UniTest-UCS2-V": cmap("UniTest-UCS2-V", """
        2 begincidchar
        <2019> 700
        <ff5e> 701
        endcidchar""", usecmap="UniTest-UCS2-H", wmode=1),
    "Adobe-Test1/UniTest-UCS2-H": cmap("UniTest-UCS2-H", """
        1 begincidrange <0041> <0043> 1 endcidrange""", wmode=0),
    "Adobe-Test1/UniTest-UTF32-V": cmap("UniTest-UTF32-V", """
        2 begincidchar
        <0000ff5e> 701
        <0000301c> 701
        endcidchar""", wmode=1),
    "Adobe-Test1/UniTest-UTF8-V": cmap("UniTest-UTF8-V", """
        1 begincidchar <efbd9e> 701 endcidchar""", wmode=1),
    # Another collection's vertical CMap: its CIDs do not reach Adobe-Test1.
    "Adobe-Other/UniOther-UCS2-V": cmap("UniOther-UCS2-V", """
        1 begincidchar <3001> 1 endcidchar""", ordering="Other", wmode=1),
    # Not under Adobe's licence: left out.
    "Other-H": "%!PS\n/CMapName /Other-H def\n1 begincidchar <41> 1 endcidchar\n",
}


@pytest.fixture(scope="module")
def generated(tmp_path_factory):
    src = tmp_path_factory.mktemp("cmap-src")
    for rel, text in SOURCES.items():
        path = src / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text, encoding="latin-1")
    out = tmp_path_factory.mktemp("cmap-out")
    subprocess.run([sys.executable, GENERATOR, str(src), str(out)], check=True, capture_output=True)
    return out


def read(folder, name):
    with gzip.open(folder / (name + ".json.gz"), "rt", encoding="utf-8") as f:
        return json.load(f)


def test_generated_files(generated):
    assert sorted(os.listdir(generated)) == sorted(
        ["Test-H.json.gz", "Test-V.json.gz", "NoMode-V.json.gz", "to-unicode-Adobe-Test1.json.gz",
         "UniTest-UCS2-V.json.gz", "UniTest-UCS2-H.json.gz", "UniTest-UTF32-V.json.gz", "UniTest-UTF8-V.json.gz",
         "UniOther-UCS2-V.json.gz"])
    assert read(generated, "Test-H") == {
        "CODE2CID": {"32": 1, "33": 2, "34": 3, "65": 65, "129": {"64": 600, "65": 601, "66": 602}},
        "IS_VERTICAL": False,
    }
    # usecmap brings the parent's codes; the CMap's own entries win; /WMode 1 is vertical.
    assert read(generated, "Test-V") == {
        "CODE2CID": {"32": 1, "33": 2, "34": 3, "65": 65, "129": {"64": 600, "65": 700, "66": 602}},
        "IS_VERTICAL": True,
    }
    assert read(generated, "NoMode-V")["IS_VERTICAL"] is True


def test_generated_unicode_tables(generated):
    tables = read(generated, "to-unicode-Adobe-Test1")
    horizontal = {"1": "A", "2": "B", "3": "C", "16": "a", "17": "bc", "1792": "\u201a", "2048": "\U0002000b"}
    assert tables["CID2UNICHR_H"] == horizontal
    assert tables["CID2UNICHR_V"] == dict(horizontal, **{"700": "\u2019", "701": "\uff5e"})


def test_generated_files_load(generated, monkeypatch):
    monkeypatch.setenv("CMAP_PATH", str(generated))
    v = CMapDB.get_cmap("Test-V")
    assert v.attrs == {"CMapName": "Test-V", "WMode": "1"}
    assert v.decode(b"\x20\x81\x41A") == (1, 700, 65)
    assert CMapDB.get_unicode_map("Adobe-Test1", vertical=True).get_unichr(700) == "\u2019"
    assert CMapDB.get_unicode_map("Adobe-Test1").get_unichr(2048) == "\U0002000b"


def test_generator_refuses_unresolvable_usecmap(tmp_path):
    (tmp_path / "src").mkdir()
    (tmp_path / "src" / "Lone-V").write_text(cmap("Lone-V", "1 begincidchar <41> 1 endcidchar",
                                                  usecmap="Missing-H"), encoding="latin-1")
    r = subprocess.run([sys.executable, GENERATOR, str(tmp_path / "src"), str(tmp_path / "out")],
                       capture_output=True, text=True)
    assert r.returncode != 0 and "Missing-H" in r.stderr


# --- an installed copy ---------------------------------------------------------------------------

def pip_build_possible():
    if importlib.util.find_spec("scikit_build_core") is None:
        return "scikit-build-core is not installed (tools/install-deps.sh installs it)"
    if subprocess.run([sys.executable, "-m", "pip", "--version"], capture_output=True).returncode != 0:
        return "pip is not available"
    if not os.path.isdir(POPPLER_CMAPS):
        return "poppler-data is not installed"
    if shutil.which("cmake") is None:
        return "cmake is not installed"
    return None


@pytest.mark.skipif(pip_build_possible() is not None, reason=str(pip_build_possible()))
def test_pip_install_ships_the_cmap_data(tmp_path):
    """`pip install .` generates the data files and installs them into lumbrake/cmap. The module is
    left out of this build to keep it short; the installed package serves this build's module."""
    target = tmp_path / "site"
    env = dict(os.environ, PIP_DISABLE_PIP_VERSION_CHECK="1", PIP_NO_INPUT="1")
    env.pop("PIP_REQUIRE_VIRTUALENV", None)
    r = subprocess.run(
        [sys.executable, "-m", "pip", "install", "--quiet", "--no-build-isolation", "--no-deps", "--no-index",
         "--target", str(target), "--config-settings", "build-dir=" + str(tmp_path / "build"),
         "--config-settings", "cmake.define.KESTUNE_BUILD_MODULE=OFF", ROOT],
        capture_output=True, text=True, env=env)
    assert r.returncode == 0, r.stdout + r.stderr
    installed = target / "lumbrake" / "cmap"
    names = set(os.listdir(installed))
    assert {"90ms-RKSJ-H.json.gz", "UniJIS-UCS2-V.json.gz", "to-unicode-Adobe-Japan1.json.gz"} <= names
    assert len([n for n in names if n.endswith(".json.gz")]) > 150

    empty = tmp_path / "empty"
    empty.mkdir()
    module_dir = os.path.dirname(_kestune.__file__)
    probe = textwrap.dedent("""
        import lumbrake, _kestune
        print(lumbrake.__file__)
        m = _kestune.CMapDB.get_cmap("90ms-RKSJ-H")
        print(m.decode(b"\\x81\\x40a"))
        print(_kestune.CMapDB.get_unicode_map("Adobe-Japan1", vertical=True).get_unichr(8282) == "\\u2019")
    """)
    run_env = dict(os.environ, PYTHONPATH=os.pathsep.join([str(target), module_dir]), CMAP_PATH=str(empty))
    r = subprocess.run([sys.executable, "-c", probe], capture_output=True, text=True,
                       env=run_env, cwd=str(tmp_path))
    assert r.returncode == 0, r.stderr
    lines = r.stdout.splitlines()
    assert lines[0].startswith(str(target))
    assert lines[1:] == ["(633, 296)", "True"]
