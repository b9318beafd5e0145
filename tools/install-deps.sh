#!/usr/bin/env bash
# Installs what one use of the project needs, skipping what is present:
#
#   install-deps.sh [build]   building the module: compiler, CMake, ninja, the -dev libraries,
#                             poppler-data (the CMap data), scikit-build-core 1.0 or newer (an older
#                             one is upgraded) and pybind11 3.0.2 or newer below 4 (one outside is
#                             replaced) (make deps, make demo, make install)
#   install-deps.sh test      the above, and what the tests and the fixture scripts need: GoogleTest,
#                             pytest, pytest-asyncio (0.24 or newer), reportlab, Pillow, html5lib,
#                             dask[distributed], numpy, and the tools they call: qpdf, libtiff-tools,
#                             jbig2dec, poppler-utils (pdfimages, the reference for image export)
#                             (make test)
#   install-deps.sh bench     the above, and the benchmark peers: mupdf-tools and PyMuPDF (pdftotext
#                             comes with the test level's poppler-utils) (make bench)
#   install-deps.sh fuzz      building, and clang 19 with libFuzzer (make fuzz; CI needs none of it)
set -euo pipefail
PYTHON=${PYTHON:-python3}
LEVEL=${1:-build}
case "$LEVEL" in
    build | test | bench | fuzz) ;;
    --fuzz) LEVEL=fuzz ;;
    *) echo "install-deps: unknown level '$LEVEL' (build, test, bench or fuzz)" >&2; exit 2 ;;
esac
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; fi

apt_packages=(g++ make ninja-build pkg-config zlib1g-dev libssl-dev libicu-dev nlohmann-json3-dev
              libboost-dev poppler-data)
# pip packages as "import name:requirement".
# pybind11: the binding reads pybind11's own function records and calls its fast-call dispatcher,
# which 2.x, 3.0.0 and 3.0.1 do not have and a next major version may change (CMakeLists.txt checks
# the same range).
PYBIND11_REQUIREMENT="pybind11>=3.0.2,<4"
SKBUILD_REQUIREMENT="scikit-build-core>=1.0"
pip_packages=(scikit_build_core:"$SKBUILD_REQUIREMENT" pybind11:"$PYBIND11_REQUIREMENT")

case "$LEVEL" in
    test | bench)
        apt_packages+=(libgtest-dev qpdf libtiff-tools jbig2dec poppler-utils)
        pip_packages+=(pytest:pytest pytest_asyncio:"pytest-asyncio>=0.24" reportlab:reportlab PIL:pillow
                       html5lib:html5lib distributed:"dask[distributed]" numpy:numpy)
        ;;&
    bench)
        apt_packages+=(mupdf-tools)
        pip_packages+=(pymupdf:pymupdf)
        ;;
    fuzz)
        # Clang 19 and its runtimes (libFuzzer, the sanitizers): the project's C++23 needs a newer
        # clang than Debian's default one. llvm-19 brings the llvm-symbolizer of that clang, which
        # symbolizes the sanitizers' reports (clang-19 alone has none, nor has a fresh machine any other).
        apt_packages+=(clang-19 libclang-rt-19-dev llvm-19)
        ;;
esac

# CMake: any 3.20 or newer on PATH will do (Debian's or pip's).
if ! cmake --version 2>/dev/null | awk 'NR==1{split($3,v,"."); exit !(v[1]>3 || (v[1]==3 && v[2]>=20))}'; then
    apt_packages+=(cmake)
fi
if ! command -v "$PYTHON" >/dev/null 2>&1; then
    apt_packages+=(python3 python3-dev python3-pip python3-venv)
elif ! "$PYTHON" -c 'import os, sysconfig, sys; sys.exit(not os.path.exists(os.path.join(sysconfig.get_paths()["include"], "Python.h")))'; then
    apt_packages+=(python3-dev)
fi

missing=()
for p in "${apt_packages[@]}"; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "install-deps: apt-get install ${missing[*]}"
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if ! "$PYTHON" -m pip --version >/dev/null 2>&1; then
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends python3-pip
fi

pip_missing=()
for spec in "${pip_packages[@]}"; do
    mod=${spec%%:*}; pkg=${spec#*:}
    # Found without importing it (importing dask alone takes seconds).
    "$PYTHON" -c "import importlib.util, sys; sys.exit(importlib.util.find_spec('$mod') is None)" >/dev/null 2>&1 ||
        pip_missing+=("$pkg")
done
# Present but older than a floor: upgraded. $1 the module, $2 the requirement "package>=X.Y".
upgrade_below() {
    local floor=${2##*>=}
    if "$PYTHON" -c "import $1" >/dev/null 2>&1 &&
       ! "$PYTHON" -c "import re, sys, $1 as m; v = re.match(r'(\d+)\.(\d+)', m.__version__)
sys.exit(not v or tuple(map(int, v.groups())) < tuple(map(int, '$floor'.split('.'))))" >/dev/null 2>&1; then
        pip_missing+=("$2")
    fi
}
# The package metadata (a licence expression, the version read by [[tool.dynamic-metadata]]) needs
# scikit-build-core 1.0 or newer (pyproject.toml asks for the same).
upgrade_below scikit_build_core "$SKBUILD_REQUIREMENT"
# pyproject.toml sets asyncio_default_fixture_loop_scope, an option of pytest-asyncio 0.24 and newer.
case "$LEVEL" in
    test | bench) upgrade_below pytest_asyncio "pytest-asyncio>=0.24" ;;
esac
# A pybind11 outside the range is upgraded (or downgraded), not kept: the module does not build with it.
if "$PYTHON" -c 'import pybind11' >/dev/null 2>&1 &&
   ! "$PYTHON" -c 'import re, sys, pybind11 as p; v = re.match(r"(\d+)\.(\d+)\.(\d+)", p.__version__)
sys.exit(not v or not (3, 0, 2) <= tuple(map(int, v.groups())) < (4,))' >/dev/null 2>&1; then
    pip_missing+=("$PYBIND11_REQUIREMENT")
fi
if [ ${#pip_missing[@]} -gt 0 ]; then
    echo "install-deps: pip install ${pip_missing[*]}"
    PIP_BREAK_SYSTEM_PACKAGES=1 "$PYTHON" -m pip install -q "${pip_missing[@]}"
fi
