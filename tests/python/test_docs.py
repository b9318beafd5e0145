"""The documents run and stay complete: every Python code block of README.md and docs/guide.md runs
as a script of its own, and every public name of the module, with each callable's parameters, is
in docs/guide.md.

The examples read files of the repository from their working folder under short names: the
README's commands (a `sh` block of `cp` lines) copy each into a folder, and the guide's table
("Running the examples") names the same file for each name. Each block runs in a fresh folder laid
out by those commands, and all of them, the README's and then the guide's, run in order in one such
folder, as a reader runs them. Every `print(...)` line of a block carries a comment `# -> ` with
exactly what it prints on those files.

The guide's page-frame helper (`frame`) is taken out of its block and checked on pages of every
rotation, a media box off the origin among them, and on rotated corpus files against pdftotext."""
import ast
import asyncio
import glob
import html
import inspect
import os
import re
import shlex
import shutil
import subprocess
import sys

import pytest

import _kestune
import helpers
import lumbrake
from helpers import ROOT, corpus_missing, find_corpus, find_fuzz_cases, fixture_path, fuzz_cases_missing

README = os.path.join(ROOT, "README.md")
GUIDE = os.path.join(ROOT, "docs", "guide.md")

def fenced_blocks(path, language="python"):
    """(first line number, source) of every ```LANGUAGE block of a Markdown file."""
    blocks, current, start = [], None, 0
    with open(path, encoding="utf-8") as f:
        for n, line in enumerate(f, 1):
            stripped = line.strip()
            if current is None:
                if stripped == "```" + language:
                    current, start = [], n + 1
            elif stripped == "```":
                blocks.append((start, "".join(current)))
                current = None
            else:
                current.append(line)
    assert current is None, f"{path}: a code block from line {start} is not closed"
    return blocks


def code_blocks(path):
    """(first line number, source) of every ```python block of a Markdown file."""
    return fenced_blocks(path, "python")


def all_blocks():
    for path in (README, GUIDE):
        for line, source in code_blocks(path):
            yield pytest.param(path, line, source, id=f"{os.path.basename(path)}:{line}")


# The README's commands keep the checkout's path in a shell variable and name every file through it.
CHECKOUT_LINE = "CHECKOUT=$PWD"
FIXTURE_PREFIX = "$CHECKOUT/tests/fixtures/"


def readme_example_commands():
    """The README's `sh` block that copies the example files."""
    blocks = [source for _, source in fenced_blocks(README, "sh") if re.search(r"^cp ", source, re.M)]
    assert len(blocks) == 1, "README.md should have one block of commands that copy the example files"
    return blocks[0]


def readme_example_files():
    """{name in the examples: the repository file} from the README's `cp` commands, a name ending
    in "/" a folder of several files ({"pdfs/": [files]})."""
    files = {}
    for line in readme_example_commands().splitlines():
        words = shlex.split(line, comments=True)
        if not words or words[0] != "cp":
            continue
        *sources, target = words[1:]
        assert sources and all(p.startswith(FIXTURE_PREFIX) for p in sources), line
        sources = ["tests/fixtures/" + p[len(FIXTURE_PREFIX):] for p in sources]
        if target.endswith("/"):
            files.setdefault(target, []).extend(sources)
        else:
            assert len(sources) == 1 and target not in files, line
            files[target] = sources[0]
    assert files, "README.md has no commands that copy the example files"
    return files


def guide_example_files():
    """{name: the repository file(s)} from the guide's table under "Running the examples"."""
    text = guide_text()
    section = text[text.index("### Running the examples"):]
    section = section[:section.index("\n### ", 1)]
    files = {}
    for row in re.findall(r"^\| `([^`]+)` \| (.*?) \|", section, re.M):
        name, paths = row
        found = re.findall(r"`(tests/fixtures/[^`]+)`", paths)
        files[name] = found if name.endswith("/") else found[0]
    return files


def test_example_files_are_named_alike_in_both_documents():
    readme = readme_example_files()
    assert guide_example_files() == readme
    for name, paths in readme.items():
        for path in paths if isinstance(paths, list) else [paths]:
            assert os.path.isfile(os.path.join(ROOT, path)), (name, path)


def lay_out_example_files(folder):
    """The folder the README's commands make."""
    for name, paths in readme_example_files().items():
        if name.endswith("/"):
            (folder / name).mkdir()
            for path in paths:
                shutil.copyfile(os.path.join(ROOT, path), folder / name / os.path.basename(path))
        else:
            shutil.copyfile(os.path.join(ROOT, paths), folder / name)


def folder_contents(folder):
    """{path relative to `folder`: bytes} of every file under it."""
    return {os.path.relpath(os.path.join(d, name), folder): open(os.path.join(d, name), "rb").read()
            for d, _, names in os.walk(folder) for name in names}


@pytest.mark.skipif(shutil.which("bash") is None, reason="bash is not installed")
def test_readme_commands_make_the_example_folder_from_any_folder(tmp_path):
    # The commands as the README gives them, the checkout's path set where the README sets it, run
    # in a folder outside the checkout: they make examples/ there, holding what the examples read.
    commands = readme_example_commands()
    assert commands.startswith(CHECKOUT_LINE)
    commands = f"CHECKOUT={shlex.quote(ROOT)}" + commands[len(CHECKOUT_LINE):]
    (tmp_path / "shell").mkdir()
    r = subprocess.run(["bash", "-e", "-c", commands], cwd=tmp_path / "shell", capture_output=True, text=True,
                       stdin=subprocess.DEVNULL)
    assert r.returncode == 0, r.stderr
    (tmp_path / "expected").mkdir()
    lay_out_example_files(tmp_path / "expected")
    made = folder_contents(tmp_path / "shell" / "examples")
    assert made and made == folder_contents(tmp_path / "expected")


def test_git_ignores_the_example_folder():
    if shutil.which("git") is None or not os.path.exists(os.path.join(ROOT, ".git")):
        pytest.skip("not a git checkout")
    made = ["examples/report.pdf", "examples/pdfs/sample.pdf"]
    r = subprocess.run(["git", "check-ignore", *made], cwd=ROOT, capture_output=True, text=True,
                       stdin=subprocess.DEVNULL)
    assert r.stdout.split() == made


def make_recipe(target):
    """The command lines of the Makefile's recipe for `target`, and the Makefile's defaults
    ({"PYTHON": "python3", ...} from its `NAME ?= VALUE` lines)."""
    with open(os.path.join(ROOT, "Makefile"), encoding="utf-8") as f:
        lines = f.read().splitlines()
    start = next(i for i, line in enumerate(lines) if line.startswith(target + ":"))
    recipe = []
    for line in lines[start + 1:]:
        if not line.startswith("\t"):
            break
        recipe.append(line[1:])
    defaults = dict(re.fullmatch(r"(\w+) \?= (.*)", line).groups() for line in lines if " ?= " in line)
    return recipe, defaults


def test_readme_one_file_test_lines_are_the_line_make_runs():
    # The README's lines for one file of Python tests are what `make test` runs for them (the
    # test-python target), with the default build folder, the file named, and the interpreter
    # `make test` was given: the default python3, and the README's virtual environment.
    (recipe,), defaults = make_recipe("test-python")
    assert recipe.endswith(" tests/python") and defaults["PYTHON"] == "python3"
    with open(README, encoding="utf-8") as f:
        lines = [line.strip() for line in f if line.startswith("    ") and " -m pytest " in line]
    one_file = recipe.replace("$(BUILD)", defaults["BUILD"]) + "/test_extract.py"
    assert lines == [one_file.replace("$(PYTHON)", python) for python in ("python3", "env/bin/python")]
    assert os.path.isfile(os.path.join(ROOT, "tests", "python", "test_extract.py"))


SET_IT = "(set KESTUNE_CORPUS_DIR to the corpus folder)"
NAMED = "(the folder KESTUNE_CORPUS_DIR names)"
FUZZ_SET_IT = ("(fuzz-cases is looked for as ../shared/fuzz-cases or ../../shared/fuzz-cases of the checkout; "
               "set KESTUNE_CORPUS_DIR to a corpus folder to look beside it)")
FUZZ_NAMED = "(fuzz-cases is looked for beside the folder KESTUNE_CORPUS_DIR names)"


# The table of tests/core/support/corpus_test.cpp, which checks the same rule in C++. Under the
# test's folder T the checkout is T/checkout/repo, so shared/corpus beside it is
# T/checkout/shared/corpus and the one of a worktree T/shared/corpus. Columns: KESTUNE_CORPUS_DIR
# ("{T}/" for T; None unset), what is made under T (files, and folders ending in "/"), the corpus
# folder under T, and the skip's hint (None: the corpus is there).
CORPUS_RULE = [
    ("unset, no folder", None, [], "checkout/shared/corpus", SET_IT),
    ("empty, no folder", "", [], "checkout/shared/corpus", SET_IT),
    ("unset, an empty folder", None, ["checkout/shared/corpus/"], "checkout/shared/corpus", SET_IT),
    ("empty, a folder without PDFs", "", ["checkout/shared/corpus/MANIFEST.tsv"], "checkout/shared/corpus", SET_IT),
    ("unset, a worktree's corpus", None, ["shared/corpus/a/b.pdf"], "shared/corpus", None),
    ("empty, a worktree's corpus", "", ["shared/corpus/a/b.pdf"], "shared/corpus", None),
    ("named, no folder", "{T}/named", ["shared/corpus/a/b.pdf"], "named", NAMED),
    ("named, an empty folder", "{T}/named", ["named/"], "named", NAMED),
    ("named, a folder without PDFs", "{T}/named", ["named/MANIFEST.tsv", "named/a/b.txt"], "named", NAMED),
    ("named with a slash, a corpus", "{T}/named/", ["named/a/b.pdf"], "named", None),
    ("named relative to the working folder", "named", ["named/b.pdf"], "named", None),
]


@pytest.mark.parametrize("env, made, folder, hint", [pytest.param(*row[1:], id=row[0]) for row in CORPUS_RULE])
def test_skip_reasons_say_where_the_corpus_was_looked_for(env, made, folder, hint, monkeypatch, tmp_path):
    # As the README says: an empty KESTUNE_CORPUS_DIR counts as unset, and a folder without PDFs as
    # no corpus; a test without the corpus or the fuzz cases skips naming the folder it looked in,
    # and says to set KESTUNE_CORPUS_DIR only when it is not set. One that needs a file the corpus
    # lacks names the file.
    monkeypatch.setattr(helpers, "ROOT", str(tmp_path / "checkout" / "repo"))
    (tmp_path / "checkout" / "repo").mkdir(parents=True)
    for name in made:
        path = tmp_path / name
        if name.endswith("/"):
            path.mkdir(parents=True)
        else:
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_bytes(b"%PDF-1.4\n")
    monkeypatch.chdir(tmp_path)
    if env is None:
        monkeypatch.delenv("KESTUNE_CORPUS_DIR", raising=False)
    else:
        monkeypatch.setenv("KESTUNE_CORPUS_DIR", env.replace("{T}", str(tmp_path)))
    corpus, at = find_corpus(), str(tmp_path / folder)
    assert corpus == at
    assert helpers.corpus_present() == (hint is None)
    if hint is not None:
        none = f"no corpus of real PDFs at {at} {hint}"
        assert (corpus_missing(), corpus_missing(os.path.join(at, "a", "c.pdf"))) == (none, none)
    else:
        assert corpus_missing() == f"MANIFEST.tsv is not in the corpus at {at}"
        assert corpus_missing(os.path.join(at, "a", "c.pdf")) == f"a/c.pdf is not in the corpus at {at}"
    # The fuzz cases beside the folder named, else beside the checkout.
    named = bool(env)
    fuzz = os.path.join(find_fuzz_cases(), "round1")
    assert fuzz == str(tmp_path / ("fuzz-cases" if named else "checkout/shared/fuzz-cases") / "round1")
    assert fuzz_cases_missing(fuzz) == f"no fuzz cases at {fuzz} {FUZZ_NAMED if named else FUZZ_SET_IT}"


def module_path():
    """The folders _kestune and lumbrake are imported from, for the example scripts."""
    return os.pathsep.join([os.path.dirname(os.path.abspath(_kestune.__file__)),
                            os.path.dirname(os.path.dirname(os.path.abspath(lumbrake.__file__)))])


# `print(ARGS)  # -> TEXT`: the line must print TEXT. The line becomes a call of `check` below (same
# line, same indentation, so tracebacks keep the block's line numbers), which prints as print does.
EXPECT_LINE = re.compile(r"^(?P<indent>\s*)print\((?P<args>.*)\)\s*# -> (?P<text>.*)$")
EXPECT_MODULE = """
import io


def check(expected, *args, **kwargs):
    out = io.StringIO()
    print(*args, file=out, **kwargs)
    print(out.getvalue(), end="")
    if out.getvalue() != expected + "\\n":
        raise AssertionError(f"printed {out.getvalue()!r}, the comment says {expected!r}")
"""


def with_expectations(source):
    lines = []
    for line in source.splitlines(keepends=True):
        m = EXPECT_LINE.match(line.rstrip("\n"))
        if m:
            line = f"{m['indent']}__import__('_doc_expect').check({m['text'].rstrip()!r}, {m['args']})\n"
        lines.append(line)
    return "".join(lines)


def test_expectations_are_checked(tmp_path):
    source = with_expectations("x = 2\nprint(x, x + 1, sep='-')  # -> 2-3\nprint('a')  # -> b\n")
    (tmp_path / "_doc_expect.py").write_text(EXPECT_MODULE, encoding="utf-8")
    (tmp_path / "example.py").write_text(source, encoding="utf-8")
    r = subprocess.run([sys.executable, "example.py"], cwd=tmp_path, capture_output=True, text=True,
                       stdin=subprocess.DEVNULL)
    assert r.stdout == "2-3\na\n"
    assert r.returncode != 0 and "printed 'a\\n', the comment says 'b'" in r.stderr
    assert 'File "' + str(tmp_path / "example.py") + '", line 3' in r.stderr


# Packages some examples import beyond the module (the imported names, the module to look for, the
# package): the tests install them; a block that imports one is skipped without it.
OPTIONAL_IMPORTS = [("dask|distributed", "distributed", "dask[distributed]"), ("PIL", "PIL", "Pillow")]


def missing_import(source):
    """The package a block imports that is not installed here, or None."""
    for names, module, package in OPTIONAL_IMPORTS:
        if re.search(rf"^\s*(import|from) ({names})\b", source, re.M):
            try:
                __import__(module)
            except ImportError:
                return package
    return None


def run_block(folder, path, line, source):
    """Runs the block as a reader does, saved as example.py in `folder`; a message when it fails."""
    (folder / "_doc_expect.py").write_text(EXPECT_MODULE, encoding="utf-8")
    script = folder / "example.py"
    script.write_text(with_expectations(source), encoding="utf-8")
    env = dict(os.environ, PYTHONPATH=module_path() + os.pathsep + os.environ.get("PYTHONPATH", ""))
    env.pop("KESTUNE_BUILD_DIR", None)
    r = subprocess.run([sys.executable, str(script)], cwd=folder, env=env, capture_output=True, text=True,
                       stdin=subprocess.DEVNULL)
    if r.returncode != 0:
        return f"{os.path.relpath(path, ROOT)}, code block at line {line} failed:\n{r.stdout}\n{r.stderr}"
    return None


@pytest.mark.parametrize("path,line,source", list(all_blocks()))
def test_code_block_runs(path, line, source, tmp_path):
    # In a fresh folder: a block needs no file an earlier one writes.
    package = missing_import(source)
    if package is not None:
        pytest.skip(f"{package} is not installed (make test installs it)")
    lay_out_example_files(tmp_path)
    failure = run_block(tmp_path, path, line, source)
    assert failure is None, failure


def test_code_blocks_run_in_order_in_one_folder(tmp_path):
    # As a reader runs them, one after another in the folder the README's commands make, the
    # README's and then the guide's: no block is thrown off by what an earlier one wrote there.
    lay_out_example_files(tmp_path)
    failures = [run_block(tmp_path, *block.values) for block in all_blocks() if missing_import(block.values[2]) is None]
    failures = [f for f in failures if f is not None]
    assert not failures, "\n".join(failures)


def test_examples_are_there():
    assert len(code_blocks(README)) >= 9
    assert len(code_blocks(GUIDE)) >= 20


def test_every_printed_value_is_checked():
    unchecked = [f"{os.path.basename(path)}:{line + n}: {text.strip()}"
                 for path in (README, GUIDE) for line, source in code_blocks(path)
                 for n, text in enumerate(source.splitlines())
                 if re.match(r"\s*print\(", text) and not EXPECT_LINE.match(text)]
    assert not unchecked, "print lines without a checked comment (# -> what it prints):\n" + "\n".join(unchecked)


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


# --- the guide's page frame -----------------------------------------------------------------------

def document_helper(path, *names):
    """The functions `names` as the first block of the document at `path` that defines the first of
    them defines them (each taken out of the block with the lines up to the next line that is not
    indented), in one namespace with _kestune imported: the last one."""
    for _, source in code_blocks(path):
        lines = source.splitlines(keepends=True)
        if not any(line.startswith(f"def {names[0]}(") for line in lines):
            continue
        namespace = {"_kestune": _kestune}
        for name in names:
            start = next(i for i, line in enumerate(lines) if line.startswith(f"def {name}("))
            end = next((i for i in range(start + 1, len(lines)) if lines[i].strip() and not lines[i][0].isspace()),
                       len(lines))
            exec("".join(lines[start:end]), namespace)
        return namespace[names[-1]]
    raise AssertionError(f"{os.path.basename(path)} defines no {names[0]} helper")


def guide_frame():
    """The `frame` helper of the guide's "The page frame", run as the guide defines it."""
    return document_helper(GUIDE, "frame")


def inside(word, box, slack=0.01):
    return (box[0] - slack <= word["x0"] <= word["x1"] <= box[2] + slack
            and box[1] - slack <= word["top"] <= word["bottom"] <= box[3] + slack)


def pdftotext_words(path):
    """Per page, pdftotext's words as (text, x from the left, top) of the page as shown; None without
    pdftotext."""
    if shutil.which("pdftotext") is None:
        return None
    run = subprocess.run(["pdftotext", "-bbox", path, "-"], capture_output=True, text=True, check=True)
    word = re.compile(r'<word xMin="([-\d.]+)" yMin="([-\d.]+)" xMax="[-\d.]+" yMax="[-\d.]+">([^<]*)</word>')
    return [[(html.unescape(t), float(x), float(y)) for x, y, t in word.findall(page)]
            for page in run.stdout.split("<page ")[1:]]


def near_pdftotext(words, box, reference, tolerance):
    """The share of pdftotext's words that have a word of the same text within `tolerance` points
    across and down, measured from the frame's top-left corner."""
    ours = {}
    for w in words:
        ours.setdefault(w["text"], []).append((w["x0"] - box[0], w["top"] - box[1]))
    near = sum(any(abs(x - ox) <= tolerance and abs(y - oy) <= tolerance for ox, oy in ours.get(t, ()))
               for t, x, y in reference)
    return near / len(reference)


# tests/fixtures/tables/rotations.pdf, media box (100, 50, 712, 842): per page its rotation, the
# frame, and the region of its table in PDF coordinates (the region 70 to 375 across and 90 to 155
# down the page as shown, through the page's turn).
ROTATIONS = [
    (0, 0, (100.0, 50.0, 712.0, 842.0), (170, 687, 475, 752)),
    (1, 90, (50.0, 100.0, 842.0, 712.0), (190, 120, 255, 425)),
    (2, 180, (100.0, 50.0, 712.0, 842.0), (337, 140, 642, 205)),
    (3, 270, (50.0, 100.0, 842.0, 712.0), (557, 467, 622, 772)),
]
TABLE = [["Name", "Qty", "Price"], ["apple", "3", "1.20"], ["pear", "10", "0.50"]]


@pytest.mark.parametrize("index,rotate,box,table_region", ROTATIONS)
def test_guide_frame_on_every_rotation(index, rotate, box, table_region):
    frame = guide_frame()
    path = fixture_path("tables", "rotations.pdf")
    doc = _kestune.PDFDocument.from_path(path)
    page = doc.get_page(index)
    assert page.rotate == rotate
    whole = frame(page)
    assert whole["page_bbox"] == whole["mediabox"] == box
    words = _kestune._extract_words_for_page_indexed(doc, index, whole)
    assert [w["text"] for w in words] == [t for row in TABLE for t in row] + ["end", "of", "page"]
    assert all(inside(w, box) for w in words)
    # The table 76 pt from the left edge of the page as shown, the footer 150 pt from its right.
    assert words[0]["x0"] == pytest.approx(box[0] + 76)
    assert words[-3]["x0"] == pytest.approx(box[2] - 150)
    # The same places, from the frame's corner, on every page.
    first = _kestune._extract_words_for_page_indexed(doc, 0, frame(doc.get_page(0)))
    first_box = frame(doc.get_page(0))["page_bbox"]
    for w, f in zip(words[:9], first[:9]):
        assert (w["x0"] - box[0], w["top"] - box[1]) == pytest.approx((f["x0"] - first_box[0], f["top"] - first_box[1]))
    reference = pdftotext_words(path)
    if reference is not None:
        assert near_pdftotext(words, box, reference[index], 1.0) == 1.0
    # A region given in PDF coordinates: exactly the table's words, and the table itself.
    part = _kestune._extract_words_for_page_indexed(doc, index, frame(page, table_region))
    assert [w["text"] for w in part] == [t for row in TABLE for t in row]
    assert _kestune._extract_tables_for_page_indexed(doc, index, whole) == [TABLE]
    assert _kestune._extract_tables_for_page_indexed(doc, index, dict(whole, force_crop=True)) == [TABLE]
    if rotate in (90, 270):  # the unturned media box is not the frame of a page on its side
        plain = {"page_bbox": page.mediabox, "mediabox": page.mediabox}
        shifted = _kestune._extract_words_for_page_indexed(doc, index, plain)
        assert not all(inside(w, page.mediabox) for w in shifted)


@pytest.mark.parametrize("rel,compare", [
    ("tabula-java/schools.pdf", True),  # /Rotate 90, a letter page shown as landscape
    ("pdfbox/PDFBOX-2984-rotations.pdf", True),  # A4 pages at 90, 180 and 270
    ("qpdf/rotated.pdf", False),  # 0, 90, 180, 270; unturned text (pdftotext reads it otherwise)
])
def test_guide_frame_on_rotated_corpus_files(rel, compare):
    path = os.path.join(find_corpus(), rel)
    if not os.path.exists(path):
        pytest.skip(corpus_missing(path))
    frame = guide_frame()
    doc = _kestune.PDFDocument.from_path(path)
    reference = pdftotext_words(path) if compare else None
    rotations = set()
    for index, page in enumerate(doc.get_pages()[:8]):
        assert page.cropbox == page.mediabox  # pdftotext measures from the crop box
        rotations.add(page.rotate)
        whole = frame(page)
        box = whole["page_bbox"]
        words = _kestune._extract_words_for_page_indexed(doc, index, whole)
        assert words and all(inside(w, box) for w in words)
        if reference is not None:
            # Fonts' ascents differ between the two by a few points, not by a page's turn.
            assert near_pdftotext(words, box, reference[index], 4.0) >= 0.9
    assert rotations & {90, 270}


# --- the README's test for a page that shows its turn ----------------------------------------------

def readme_shows_turned():
    return document_helper(README, "characters", "shows_turned")


def test_readme_turn_test_on_pages_of_both_kinds():
    shows_turned = readme_shows_turned()
    path = fixture_path("layout", "turned_kinds.pdf")
    doc = _kestune.PDFDocument.from_path(path)
    pages = doc.get_pages()
    # Odd pages draw their text turned to match their /Rotate, even ones (after the upright page
    # 0) upright before the turn.
    assert [(p.rotate, shows_turned(doc, p)) for p in pages] == [
        (0, False), (90, False), (90, True), (180, False), (180, True), (270, False), (270, True)]
    for index, page in enumerate(pages):
        as_is = _kestune.extract_text_from_path(path, page_numbers=[index])
        (drawn,) = _kestune.extract_pages_from_path(path, page_numbers=[index], rotation=-page.rotate)
        undone = "".join(box.get_text() for box in drawn if isinstance(box, _kestune.LTTextBoxHorizontal))
        first = "Permission is granted\n" if index == 0 else f"Turned page {index}\nwith a second line\n"
        # The page that shows its turn reads right with the turn undone, the others as they are.
        assert (undone if shows_turned(doc, page) else as_is).startswith(first)
        if page.rotate and not shows_turned(doc, page):
            assert not undone.startswith(first)  # undoing the turn of a page that reads right breaks it


@pytest.mark.parametrize("rel, turned", [
    ("tabula-java/schools.pdf", False),  # /Rotate 90 over content drawn turned to match
    ("pdfbox/PDFBOX-2984-rotations.pdf", False),  # 90, 180, 270 by the text matrix or the CTM
    ("qpdf/rotated.pdf", True),  # 180, 270, 90 over upright text (pages 0 and 5 are upright)
])
def test_readme_turn_test_on_corpus_files(rel, turned):
    path = os.path.join(find_corpus(), rel)
    if not os.path.exists(path):
        pytest.skip(corpus_missing(path))
    shows_turned = readme_shows_turned()
    doc = _kestune.PDFDocument.from_path(path)
    reference = shutil.which("pdftotext")
    for index, page in enumerate(doc.get_pages()[:6]):
        decided = shows_turned(doc, page)
        assert decided == (turned and page.rotate != 0), (index, page.rotate)
        if reference is None:
            continue
        (laid_out,) = _kestune.extract_pages_from_path(path, page_numbers=[index], rotation=-page.rotate if decided else 0)
        ours = set("".join(box.get_text() for box in laid_out if hasattr(box, "get_text")).split())
        theirs = set(subprocess.run(["pdftotext", "-f", str(index + 1), "-l", str(index + 1), path, "-"],
                                    capture_output=True, text=True, check=True).stdout.split())
        assert len(ours & theirs) >= 0.9 * len(theirs), (index, sorted(theirs - ours)[:10])


# --- the word figures the README states, on corpus files ---------------------------------------

def run_together(words, reference):
    """(how many of `words` are two or more words of `reference` joined, how many words of
    `reference` those hold), `reference` being the words of the same page in reading order."""
    single, joined = set(reference), {}
    for start in range(len(reference)):
        text = reference[start]
        for end in range(start + 1, min(start + 15, len(reference))):
            text += reference[end]
            joined.setdefault(text, end - start + 1)
    glued = [joined[w] for w in words if w not in single and w in joined]
    return len(glued), sum(glued)


@pytest.mark.parametrize("rel,default,by_size", [
    # (% of the words given that are run together, % of pdftotext's words they hold), rounded as
    # the README gives them.
    ("pdfjs/tracemonkey.pdf", (11, 45), (0.2, 0)),  # a 14-page paper set by pdfTeX
    ("py-pdf-sample-files/pdflatex-4-pages.pdf", (8, 35), (0.0, 0)),  # a 4-page pdfLaTeX document
])
def test_readme_figures_of_words_run_together(rel, default, by_size):
    path = os.path.join(find_corpus(), rel)
    if not os.path.exists(path):
        pytest.skip(corpus_missing(path))
    if shutil.which("pdftotext") is None:
        pytest.skip("pdftotext (poppler-utils) is not installed")
    reference = subprocess.run(["pdftotext", "-enc", "UTF-8", path, "-"], capture_output=True, text=True,
                               check=True).stdout.split("\f")
    frame = guide_frame()
    doc = _kestune.PDFDocument.from_path(path)
    for settings, (share, held) in ((None, default), ({"x_tolerance_ratio": 0.15}, by_size)):
        glued = held_words = given = theirs = 0
        for index, page in enumerate(doc.get_pages()):
            words = [w["text"] for w in _kestune._extract_words_for_page_indexed(doc, index, frame(page), settings)]
            page_reference = reference[index].split()
            g, h = run_together(words, page_reference)
            glued, held_words, given, theirs = glued + g, held_words + h, given + len(words), theirs + len(page_reference)
        assert round(100 * glued / given, 0 if share >= 1 else 1) == share, settings
        assert round(100 * held_words / theirs) == held, settings


def test_readme_figures_of_lines_chained_together():
    # Two columns of 7-point regulations whose lines sit half a line apart: single letters, unless
    # y_tolerance 1 keeps the lines apart.
    path = os.path.join(find_corpus(), "format-corpus/govdocs1/303226.pdf")
    if not os.path.exists(path):
        pytest.skip(corpus_missing(path))
    doc = _kestune.PDFDocument.from_path(path)
    frame = guide_frame()(doc.get_page(2))
    figures = []
    for settings in (None, {"y_tolerance": 1}):
        words = _kestune._extract_words_for_page_indexed(doc, 2, frame, settings)
        figures.append((sum(len(w["text"]) == 1 and w["text"].isalpha() for w in words), len(words)))
    assert figures == [(199, 1029), (8, 623)]



# --- the guide's check of word-setting keys ----------------------------------------------------

def guide_text_settings_table():
    """The keys the guide's table of text_settings names."""
    text = guide_text()
    section = text[text.index("### `_extract_words_for_page_indexed`"):]
    table = section[section.index("| key |"):]
    table = table[:table.index("\n\n")]
    return {key for first in re.findall(r"^\| (.*?) \|", table, re.M) for key in re.findall(r"`(\w+)`", first)}


def test_guide_unknown_settings_knows_every_text_setting():
    unknown_settings = document_helper(GUIDE, "unknown_settings")
    documented = guide_text_settings_table()
    assert len(documented) == 16 and unknown_settings(documented) == []
    # Each key the helper lets pass is one the module reads: a value of no type it takes is refused,
    # naming the key; a key of another name is ignored, and the helper names it.
    doc = _kestune.PDFDocument.from_path(fixture_path("tables", "grid.pdf"))
    frame = {"page_bbox": doc.get_page(0).mediabox, "mediabox": doc.get_page(0).mediabox}
    source = next(src for _, src in code_blocks(GUIDE) if "def unknown_settings(" in src)
    helper = next(node for node in ast.walk(ast.parse(source))
                  if isinstance(node, ast.FunctionDef) and node.name == "unknown_settings")
    (listed,) = [ast.literal_eval(node) for node in ast.walk(helper) if isinstance(node, ast.Set)]
    assert listed == documented
    for key in listed:
        with pytest.raises(TypeError, match=f"^Text setting '{key}': "):
            _kestune._extract_words_for_page_indexed(doc, 0, frame, {key: object()})
    misspelt = {"x_tolerence": object(), "layout": False}
    assert unknown_settings(misspelt) == ["x_tolerence"]
    assert (_kestune._extract_words_for_page_indexed(doc, 0, frame, misspelt)
            == _kestune._extract_words_for_page_indexed(doc, 0, frame))



# --- the docs' figures of images written as .bin, on a corpus file ---------------------------------

def test_guide_figures_of_images_written_as_bin(tmp_path):
    # A 14-page paper set by pdfTeX: its 90 images are ICC-based RGB, given by reference, so written
    # as .bin, each read as RGB by the guide's helpers.
    path = os.path.join(find_corpus(), "pdfjs/tracemonkey.pdf")
    if not os.path.exists(path):
        pytest.skip(corpus_missing(path))
    pages = _kestune.extract_pages_with_images_from_path(path, tmp_path)
    images = document_helper(GUIDE, "images")
    file_name_part = document_helper(GUIDE, "file_name_part")
    components = document_helper(GUIDE, "components")
    files = sorted(os.listdir(tmp_path))
    assert len(files) == 90 and all(name.endswith(".bin") for name in files)
    for name in files:
        m = re.fullmatch(r"page-(\d+)-(.*)_\d+\.bin", name)
        named = [image for image in images(pages[int(m[1])]) if file_name_part(image.name) == m[2]]
        assert named and all((image.colorspace, image.bits) == ([], 8) for image in named), name
        assert components(named[0], os.path.getsize(tmp_path / name)) == 3, name


# --- the paths ARCHITECTURE.md names ----------------------------------------------------------------

ARCHITECTURE = os.path.join(ROOT, "ARCHITECTURE.md")
# A word with a slash whose parts are lower-case names ("src/core/utils/limits.h", "tests/fixtures/",
# "make_*.py" patterns included), or a file name with a source file's extension ("lib.cpp").
PATH_WORD = re.compile(r"[\w*./-]+")
SOURCE_FILE = re.compile(r"[\w*.-]+\.(?:h|cpp|py|md|txt|toml|sh|json|cmake|\*)")
# The Layout block is a tree: an entry starts before this column and its description after it.
LAYOUT_DESCRIPTION_COLUMN = 24


def names_a_path(word):
    if word.startswith(("/", "../")) or "..." in word:  # a path outside the checkout, or one left open
        return False
    if "/" in word:
        return re.search("[a-z]", word) is not None and all(re.fullmatch(r"[a-z0-9_.*-]*", part)
                                                            for part in word.split("/"))
    return SOURCE_FILE.fullmatch(word) is not None and not word.startswith("*")


def architecture_paths():
    """(line number, path, the folders it may be relative to) of every path ARCHITECTURE.md names.
    Paths are the repository's, but for two blocks: in the Layout tree an entry is relative to the
    entries it stands under, and a word of its description relative to them too; the Layers block
    names the folders of src/core."""
    with open(ARCHITECTURE, encoding="utf-8") as f:
        lines = f.read().splitlines()
    section, block, entries = "", None, []
    for n, line in enumerate(lines, 1):
        if line.startswith("## "):
            section = line[3:]
        if line.startswith("```"):
            block = None if block else section
            continue
        bases = [""]
        if block == "Layout":
            m = re.match(r"( *)(\S+)", line)
            if m and len(m.group(1)) < LAYOUT_DESCRIPTION_COLUMN:
                depth = len(m.group(1)) // 2
                entries[depth:] = [os.path.join(entries[depth - 1] if depth else "", m.group(2))]
            bases += [entry for entry in entries if entry.endswith("/")]
        elif block == "Layers":
            bases.append("src/core")
        for m in PATH_WORD.finditer(line):
            word = m.group(0).rstrip(".,;:")
            if names_a_path(word):
                yield n, word, bases


def test_every_path_of_the_architecture_exists():
    missing = []
    for n, path, bases in architecture_paths():
        found = [os.path.join(ROOT, base, path) for base in bases]
        if not any(glob.glob(p) if "*" in p else os.path.exists(p) for p in found):
            missing.append(f"ARCHITECTURE.md:{n}: {path}")
    assert not missing, "paths that open nothing in the repository:\n" + "\n".join(missing)


def test_architecture_paths_are_found():
    # The words the check takes for paths, and those it leaves alone.
    found = {path for _, path, _ in architecture_paths()}
    assert {"tests/core/utils/limits_test.cpp", "src/python/callables.cpp", "tests/fixtures/make_*.py",
            "src/core/engine/batch.h", ".ci/run"} <= found
    assert not found & {"text/XML/HTML/hOCR", "DCT/JPX/JBIG2", "/work/shared/corpus", "../shared/corpus",
                        "../../shared/corpus", "a.pdf"}
    assert [names_a_path(w) for w in ("lib.cpp", "python/", "utils/*.h", "error.*", "1/72", "e.g", "*.cpp",
                                      "/work/shared/corpus", "../shared/corpus")] == [
        True, True, True, True, False, False, False, False, False]
