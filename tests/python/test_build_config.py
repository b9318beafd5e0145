"""The build's requirements hold where they are stated: a configure against a pybind11 outside
3.0.2 to 4 stops at once with a message naming the version found and the one needed (the module
does not compile against pybind11 2.x, and does not load built against 3.0.0 or 3.0.1), and
pyproject.toml, tools/install-deps.sh and the README ask for that same range. scikit-build-core
reads pyproject.toml without a warning from the version the same three places ask for on, and
pytest-asyncio finds its loop scope set.

A real pybind11 2.13.6 is fetched with pip when it can be (skipped when it cannot: no network, no
cmake); the other versions are stand-in CMake package folders."""
import os
import re
import shutil
import subprocess
import sys
import zipfile

import pytest

from helpers import ROOT

REQUIREMENT = "pybind11>=3.0.2,<4"
NEEDED = "_kestune needs pybind11 3.0.2 or newer, below 4"


def pybind11_2x(folder):
    """The CMake folder of a pybind11 2.13.6 wheel unpacked into `folder`, or None when pip cannot get
    one."""
    try:
        run = subprocess.run([sys.executable, "-m", "pip", "download", "--no-deps", "--only-binary=:all:",
                              "-d", str(folder), "pybind11==2.13.6"], capture_output=True, text=True,
                             timeout=120, stdin=subprocess.DEVNULL)
    except (OSError, subprocess.TimeoutExpired):
        return None
    wheels = [n for n in os.listdir(folder) if n.startswith("pybind11-2.13.6") and n.endswith(".whl")]
    if run.returncode != 0 or not wheels:
        return None
    with zipfile.ZipFile(os.path.join(folder, wheels[0])) as whl:
        whl.extractall(folder / "unpacked")
    cmake_dir = folder / "unpacked" / "pybind11" / "share" / "cmake" / "pybind11"
    return str(cmake_dir) if (cmake_dir / "pybind11Config.cmake").exists() else None


def stand_in_pybind11(folder, version):
    """A CMake package folder that says it is pybind11 `version` and defines nothing else."""
    folder.mkdir()
    (folder / "pybind11ConfigVersion.cmake").write_text(
        f"set(PACKAGE_VERSION {version})\n"
        "if(PACKAGE_FIND_VERSION VERSION_GREATER PACKAGE_VERSION)\n"
        "  set(PACKAGE_VERSION_COMPATIBLE FALSE)\nelse()\n  set(PACKAGE_VERSION_COMPATIBLE TRUE)\nendif()\n")
    (folder / "pybind11Config.cmake").write_text(f"set(pybind11_VERSION {version})\nset(pybind11_FOUND TRUE)\n")
    return str(folder)


def configure(pybind11_dir, build_dir):
    cmake = shutil.which("cmake")
    if cmake is None:
        pytest.skip("cmake is not on PATH")
    run = subprocess.run([cmake, "-S", ROOT, "-B", str(build_dir), "-DKESTUNE_BUILD_TESTS=OFF",
                          "-DKESTUNE_BUILD_BENCH=OFF", "-DKESTUNE_CMAP_DATA=OFF",
                          f"-DPython_EXECUTABLE={sys.executable}", f"-Dpybind11_DIR={pybind11_dir}"],
                         capture_output=True, text=True, timeout=300, stdin=subprocess.DEVNULL)
    return run.returncode, " ".join((run.stdout + run.stderr).split())  # CMake wraps its messages


@pytest.mark.parametrize("version", ["2.13.6", "3.0.1", "4.0.0"])
def test_configure_stops_on_a_pybind11_outside_the_range(version, tmp_path):
    if version == "2.13.6":
        pybind11_dir = pybind11_2x(tmp_path)
        if pybind11_dir is None:
            pytest.skip("pip could not fetch pybind11 2.13.6")
    else:
        pybind11_dir = stand_in_pybind11(tmp_path / "pybind11", version)
    code, out = configure(pybind11_dir, tmp_path / "build")
    assert code != 0
    assert f"Found pybind11 {version} ({pybind11_dir}" in out and NEEDED in out, out
    assert f"pip install '{REQUIREMENT}'" in out
    assert "Configuring incomplete" in out  # stopped at configure, nothing compiled


def test_every_place_states_the_same_range():
    with open(os.path.join(ROOT, "pyproject.toml"), encoding="utf-8") as f:
        requires = re.search(r"^requires = \[(.*)\]$", f.read(), re.M).group(1)
    assert f'"{REQUIREMENT}"' in requires
    with open(os.path.join(ROOT, "tools", "install-deps.sh"), encoding="utf-8") as f:
        assert f'PYBIND11_REQUIREMENT="{REQUIREMENT}"' in f.read()
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
        readme = f.read()
    assert f"`{REQUIREMENT}`" in readme and "2.12" not in readme


def install_deps_range_check():
    """The Python check of tools/install-deps.sh that decides whether the present pybind11 stays."""
    with open(os.path.join(ROOT, "tools", "install-deps.sh"), encoding="utf-8") as f:
        script = f.read()
    return re.search(r"-c '(import re, sys, pybind11 as p;.*?)'", script, re.S).group(1)


@pytest.mark.parametrize("version,kept", [
    ("2.13.6", False), ("3.0.0", False), ("3.0.1", False), ("3.0.2", True), ("3.1.0", True),
    ("3.2.0.dev1", True), ("4.0.0", False), ("unknown", False),
])
def test_install_deps_replaces_a_pybind11_outside_the_range(version, kept, tmp_path):
    (tmp_path / "pybind11").mkdir()
    (tmp_path / "pybind11" / "__init__.py").write_text(f"__version__ = {version!r}\n")
    run = subprocess.run([sys.executable, "-c", install_deps_range_check()], capture_output=True, text=True,
                         env=dict(os.environ, PYTHONPATH=str(tmp_path)), stdin=subprocess.DEVNULL)
    assert run.returncode == (0 if kept else 1), run.stderr


# --- scikit-build-core and pytest-asyncio ---------------------------------------------------------

SKBUILD_REQUIREMENT = "scikit-build-core>=1.0"


def read(*parts):
    with open(os.path.join(ROOT, *parts), encoding="utf-8") as f:
        return f.read()


def test_every_place_states_the_same_scikit_build_core_floor():
    requires = re.search(r"^requires = \[(.*)\]$", read("pyproject.toml"), re.M).group(1)
    assert [r for r in re.findall(r'"([^"]+)"', requires) if r.startswith("scikit-build-core")] == [SKBUILD_REQUIREMENT]
    assert f'SKBUILD_REQUIREMENT="{SKBUILD_REQUIREMENT}"' in read("tools", "install-deps.sh")
    assert f"`{SKBUILD_REQUIREMENT}`" in read("README.md") and "0.11" not in read("README.md")


def installed_version(module):
    try:
        mod = __import__(module)
    except ImportError:
        return None
    m = re.match(r"(\d+)\.(\d+)", getattr(mod, "__version__", ""))
    return tuple(map(int, m.groups())) if m else None


def test_scikit_build_core_reads_the_project_without_a_warning():
    """`pip install .` warns when pyproject.toml uses a form that scikit-build-core has deprecated;
    the version comes from CMakeLists.txt through the current form."""
    version = installed_version("scikit_build_core")
    if version is None or version < (1, 0):
        pytest.skip("no scikit-build-core 1.0 or newer here (make deps installs one)")
    run = subprocess.run([sys.executable, "-m", "scikit_build_core.build", "project-table"], cwd=ROOT,
                         capture_output=True, text=True, timeout=120, stdin=subprocess.DEVNULL)
    if run.returncode != 0 and "invalid choice" in run.stderr:
        pytest.skip("this scikit-build-core has no project-table command")
    assert run.returncode == 0, run.stderr
    out = run.stdout + run.stderr
    assert "deprecated" not in out.lower() and "warning" not in out.lower(), out
    cmake_version = re.search(r"project\(kestune VERSION ([0-9.]+)", read("CMakeLists.txt")).group(1)
    assert f'"version": "{cmake_version}"' in run.stdout


def install_deps_floor_check():
    """The function of tools/install-deps.sh that upgrades a package older than a floor."""
    return re.search(r"^upgrade_below\(\) \{.*?^\}$", read("tools", "install-deps.sh"), re.S | re.M).group(0)


@pytest.mark.parametrize("module,requirement,version,kept", [
    ("scikit_build_core", SKBUILD_REQUIREMENT, "0.11.6", False),
    ("scikit_build_core", SKBUILD_REQUIREMENT, "1.0.0", True),
    ("scikit_build_core", SKBUILD_REQUIREMENT, "1.2.0", True),
    ("scikit_build_core", SKBUILD_REQUIREMENT, "unknown", False),
    ("pytest_asyncio", "pytest-asyncio>=0.24", "0.23.8", False),
    ("pytest_asyncio", "pytest-asyncio>=0.24", "0.24.0", True),
    ("pytest_asyncio", "pytest-asyncio>=0.24", "1.5.0", True),
])
def test_install_deps_upgrades_a_package_below_its_floor(module, requirement, version, kept, tmp_path):
    (tmp_path / module).mkdir()
    (tmp_path / module / "__init__.py").write_text(f"__version__ = {version!r}\n")
    script = install_deps_floor_check() + f'\npip_missing=()\nupgrade_below {module} "{requirement}"\n' + \
        'echo "${pip_missing[@]}"\n'
    run = subprocess.run(["bash", "-c", script], capture_output=True, text=True, stdin=subprocess.DEVNULL,
                         env=dict(os.environ, PYTHON=sys.executable, PYTHONPATH=str(tmp_path)))
    assert run.returncode == 0, run.stderr
    assert run.stdout.split() == ([] if kept else [requirement])


def test_pytest_asyncio_finds_its_loop_scope_set(request):
    """pytest-asyncio 0.24 and newer warn at every run while the option is unset."""
    if installed_version("pytest_asyncio") is None:
        pytest.skip("pytest-asyncio is not installed (make test installs it)")
    assert request.config.getini("asyncio_default_fixture_loop_scope") == "function"
    assert '"pytest-asyncio>=0.24"' in read("tools", "install-deps.sh")
