"""The documents run and stay complete: every Python code block of README.md and docs/guide.md runs
as a script of its own, and every public name of the module, with each callable's parameters, is
in docs/guide.md.

The examples read a few files from their working folder (the set-up the guide describes under
"Running the examples"): each block runs in a fresh folder holding them, made from the fixtures,
with a folder `pdfs/` of several documents (a handful of corpus documents join the fixtures there
when the corpus is present)."""
import asyncio
import inspect
import os
import re
import shutil
import subprocess
import sys

import pytest

import _kestune
import lumbrake
from helpers import ROOT, corpus_files, find_corpus, fixture_path

README = os.path.join(ROOT, "README.md")
GUIDE = os.path.join(ROOT, "docs", "guide.md")

# The files every example may read, by the name it reads them under.
EXAMPLE_FILES = {
    "report.pdf": ("layout", "sample.pdf"),  # two pages of text
    "tables.pdf": ("tables", "grid.pdf"),  # ruled tables on pages 0 and 1, none on page 2
    "images.pdf": ("images", "images.pdf"),  # one page of images in many formats
    "secret.pdf": ("encrypted", "r4-aes-128.pdf"),  # AES-128, user password "user"
    "damaged.pdf": ("document", "recover_xref_stream.pdf"),  # broken cross-references, one page
    "markup.pdf": ("converters", "markup.pdf"),  # text with markup characters, a rotated page
}
# The folder of many documents for the examples that work over files.
FOLDER_FIXTURES = [("layout", "sample.pdf"), ("tables", "grid.pdf"), ("converters", "markup.pdf"),
                   ("device", "paragraphs.pdf"), ("device", "features.pdf"), ("layout", "form_text.pdf")]
CORPUS_DOCUMENTS = 6


def code_blocks(path):
    """(first line number, source) of every ```python block of a Markdown file."""
    blocks, current, start = [], None, 0
    with open(path, encoding="utf-8") as f:
        for n, line in enumerate(f, 1):
            stripped = line.strip()
            if current is None:
                if stripped == "```python":
                    current, start = [], n + 1
            elif stripped == "```":
                blocks.append((start, "".join(current)))
                current = None
            else:
                current.append(line)
    assert current is None, f"{path}: a code block from line {start} is not closed"
    return blocks


def all_blocks():
    for path in (README, GUIDE):
        for line, source in code_blocks(path):
            yield pytest.param(path, line, source, id=f"{os.path.basename(path)}:{line}")


def lay_out_example_files(folder):
    for name, parts in EXAMPLE_FILES.items():
        shutil.copyfile(fixture_path(*parts), folder / name)
    many = folder / "pdfs"
    many.mkdir()
    for parts in FOLDER_FIXTURES:
        shutil.copyfile(fixture_path(*parts), many / "-".join(parts))
    # Corpus documents that open without a password, when the corpus is there.
    corpus = find_corpus()
    added = 0
    for row in corpus_files(400):
        if added == CORPUS_DOCUMENTS:
            break
        rel, size = row[0], int(row[3]) if len(row) > 3 and row[3].isdigit() else 0
        password = row[5] if len(row) > 5 else ""
        if password or not 0 < size < 300_000:
            continue
        path = os.path.join(corpus, rel)
        try:
            _kestune.extract_text_from_path(path)
        except Exception:
            continue  # damaged on purpose: the folder examples expect readable files
        shutil.copyfile(path, many / ("corpus-" + rel.replace("/", "-")))
        added += 1


def module_path():
    """The folders _kestune and lumbrake are imported from, for the example scripts."""
    return os.pathsep.join([os.path.dirname(os.path.abspath(_kestune.__file__)),
                            os.path.dirname(os.path.dirname(os.path.abspath(lumbrake.__file__)))])


@pytest.mark.parametrize("path,line,source", list(all_blocks()))
def test_code_block_runs(path, line, source, tmp_path):
    if re.search(r"^\s*(import|from) (dask|distributed)\b", source, re.M):
        pytest.importorskip("distributed", reason="dask[distributed] is not installed (make test installs it)")
    lay_out_example_files(tmp_path)
    script = tmp_path / "example.py"
    script.write_text(source, encoding="utf-8")
    env = dict(os.environ, PYTHONPATH=module_path() + os.pathsep + os.environ.get("PYTHONPATH", ""))
    env.pop("KESTUNE_BUILD_DIR", None)
    r = subprocess.run([sys.executable, str(script)], cwd=tmp_path, env=env, capture_output=True, text=True,
                       stdin=subprocess.DEVNULL)
    where = f"{os.path.relpath(path, ROOT)}, code block at line {line}"
    assert r.returncode == 0, f"{where} failed:\n{r.stdout}\n{r.stderr}"


def test_examples_are_there():
    assert len(code_blocks(README)) >= 9
    assert len(code_blocks(GUIDE)) >= 20


# --- every public name in the guide ---------------------------------------------------------------

SKIPPED_MEMBERS = {"_pybind11_conduit_v1_"}


def render_signature(name, callable_, drop_self):
    """`name(a, b=1)` from a callable's signature: names, kinds and defaults, no annotations."""
    sig = inspect.signature(callable_)
    params = list(sig.parameters.values())
    if drop_self and params and params[0].name in ("self", "cls"):
        params = params[1:]
    parts, star_done = [], False
    for i, p in enumerate(params):
        if p.kind is p.POSITIONAL_ONLY and (i + 1 == len(params) or params[i + 1].kind is not p.POSITIONAL_ONLY):
            text_after = "/"
        else:
            text_after = None
        if p.kind is p.KEYWORD_ONLY and not star_done:
            parts.append("*")
            star_done = True
        if p.kind is p.VAR_POSITIONAL:
            text = "*" + p.name
            star_done = True
        elif p.kind is p.VAR_KEYWORD:
            text = "**" + p.name
        else:
            text = p.name
            if p.default is not p.empty:
                text += "=" + ("..." if p.default is Ellipsis else repr(p.default))
        parts.append(text)
        if text_after:
            parts.append(text_after)
    return f"{name}({', '.join(parts)})"


def hidden_classes():
    """Classes whose objects the module hands out without exposing the class."""
    data = open(fixture_path("layout", "sample.pdf"), "rb").read()
    page = _kestune.extract_pages(data, page_numbers=[0])[0]
    plane = _kestune.Plane((0, 0, 1, 1))
    stream = _kestune.extract_pages_async(data, page_numbers=[])
    classes = {"AsyncPageStream": type(stream), "PyLTPageIter": type(iter(page)),
               "PyPlaneIter": type(iter(plane))}

    async def close():
        await stream.aclose()

    asyncio.run(close())
    return classes


def public_classes():
    classes = {n: v for n, v in vars(_kestune).items() if isinstance(v, type) and not n.startswith("__")}
    classes.update(hidden_classes())
    return classes


def guide_text():
    with open(GUIDE, encoding="utf-8") as f:
        return f.read()


def class_sections(text):
    """Class name -> the text of the guide's section(s) whose heading names it in backticks."""
    sections = {}
    headings = list(re.finditer(r"^(#+) (.*)$", text, re.M))
    for i, h in enumerate(headings):
        level = len(h.group(1))
        end = len(text)
        for later in headings[i + 1:]:
            if len(later.group(1)) <= level:
                end = later.start()
                break
        body = text[h.end():end]
        for name in re.findall(r"`(\w+)`", h.group(2)):
            sections[name] = sections.get(name, "") + body
    return sections


def test_every_module_name_is_in_the_guide():
    text = guide_text()
    missing = [n for n in vars(_kestune) if not n.startswith("__") and f"`{n}" not in text]
    assert not missing, f"docs/guide.md does not mention: {missing}"


def test_every_function_signature_is_in_the_guide():
    text = guide_text()
    missing = []
    for n, v in vars(_kestune).items():
        if n.startswith("__") or isinstance(v, type) or not callable(v):
            continue
        sig = render_signature(n, v, drop_self=False)
        if sig not in text:
            missing.append(sig)
    assert not missing, f"docs/guide.md lacks these signatures (as written here): {missing}"


def test_every_class_member_is_in_its_section():
    sections = class_sections(guide_text())
    problems = []
    for cname, cls in public_classes().items():
        if cname not in sections:
            problems.append(f"no section whose heading names `{cname}`")
            continue
        body = sections[cname]
        try:
            ctor = render_signature(cname, cls, drop_self=False)
        except (TypeError, ValueError):
            ctor = None  # no constructor callable from Python
        if ctor is not None and ctor not in body:
            problems.append(f"{cname}: constructor {ctor}")
        spans = " ".join(re.findall(r"`([^`]+)`", body))
        for m, v in vars(cls).items():
            if m.startswith("__") or m in SKIPPED_MEMBERS:
                continue
            attr = getattr(cls, m)
            if isinstance(v, property) or not callable(attr):
                if not re.search(rf"(?<![\w.]){re.escape(m)}\b", spans):
                    problems.append(f"{cname}.{m}")
                continue
            try:
                sig = render_signature(m, attr, drop_self=not isinstance(v, classmethod)
                                       and type(v).__name__ != "classmethod_descriptor")
            except (TypeError, ValueError):
                sig = m
            if sig not in spans:
                problems.append(f"{cname}.{sig}")
    assert not problems, "docs/guide.md is missing:\n" + "\n".join(problems)
