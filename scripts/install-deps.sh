#!/usr/bin/env bash
# Installs what a fresh machine lacks to build and test liblumen (Debian packages),
# and nothing that is already there.
set -euo pipefail
# shellcheck source=scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

missing=()
have_cmd() { command -v "$1" >/dev/null 2>&1; }
have_cmd cmake || missing+=(cmake)
have_cmd g++ || missing+=(g++)
have_cmd clang++ || missing+=(clang)
have_cmd clang-format || missing+=(clang-format)
have_cmd bpfmt || missing+=(blueprint-tools)
have_cmd nm || missing+=(binutils)
have_cmd python3 || missing+=(python3)
have_cmd pkg-config || missing+=(pkgconf)
[ -f /usr/include/gtest/gtest.h ] || missing+=(libgtest-dev)
[ -f /usr/include/gmock/gmock.h ] || missing+=(libgmock-dev)
[ -f /usr/include/benchmark/benchmark.h ] || missing+=(libbenchmark-dev)
ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 || missing+=(libclang-rt-dev)

install_missing "${missing[@]}"
