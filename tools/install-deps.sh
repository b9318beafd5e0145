#!/usr/bin/env bash
# Installs what the build, the tests and the fixture scripts need, skipping what is present.
# With --fuzz, also what `make fuzz` needs (clang with libFuzzer); CI needs none of it.
set -euo pipefail
PYTHON=${PYTHON:-python3}
FUZZ=0
if [ "${1:-}" = "--fuzz" ]; then FUZZ=1; fi
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; fi

apt_packages=(g++ make ninja-build pkg-config zlib1g-dev libssl-dev libicu-dev nlohmann-json3-dev
              libboost-dev libgtest-dev poppler-data qpdf poppler-utils mupdf-tools libtiff-tools jbig2dec)
# CMake: any 3.20 or newer on PATH will do (Debian's or pip's).
if ! cmake --version 2>/dev/null | awk 'NR==1{split($3,v,"."); exit !(v[1]>3 || (v[1]==3 && v[2]>=20))}'; then
    apt_packages+=(cmake)
fi
if ! command -v "$PYTHON" >/dev/null 2>&1; then
    apt_packages+=(python3 python3-dev python3-pip)
elif ! "$PYTHON" -c 'import os, sysconfig, sys; sys.exit(not os.path.exists(os.path.join(sysconfig.get_paths()["include"], "Python.h")))'; then
    apt_packages+=(python3-dev)
fi

# Clang 19 and its runtimes (libFuzzer, the sanitizers): the project's C++23 needs a newer clang
# than Debian's default one. llvm-19 brings the llvm-symbolizer of that clang, which symbolizes the
# sanitizers' reports (clang-19 alone has none, nor has a fresh machine any other).
if [ "$FUZZ" = 1 ]; then
    apt_packages+=(clang-19 libclang-rt-19-dev llvm-19)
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
for spec in scikit_build_core:scikit-build-core pybind11:pybind11 pytest:pytest hypothesis:hypothesis \
            reportlab:reportlab PIL:pillow pytest_asyncio:pytest-asyncio html5lib:html5lib pymupdf:pymupdf; do
    mod=${spec%%:*}; pkg=${spec#*:}
    "$PYTHON" -c "import $mod" >/dev/null 2>&1 || pip_missing+=("$pkg")
done
if [ ${#pip_missing[@]} -gt 0 ]; then
    echo "install-deps: pip install ${pip_missing[*]}"
    PIP_BREAK_SYSTEM_PACKAGES=1 "$PYTHON" -m pip install -q "${pip_missing[@]}"
fi
