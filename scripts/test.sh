#!/usr/bin/env bash
# Installs what is missing, builds Tavelo and runs every test.
#   scripts/test.sh              normal build in build/
#   scripts/test.sh --sanitize   AddressSanitizer + UndefinedBehaviorSanitizer build in build-asan/
set -euo pipefail
source "$(dirname "$0")/common.sh"

dir="$tavelo_root/build"
extra=()
if [ "${1:-}" = "--sanitize" ]; then
  dir="$tavelo_root/build-asan"
  # Light optimisation and line tables only: enough for readable sanitizer reports.
  # The benchmarks are built (and compile-checked) by the normal pass only.
  extra=(-DTAVELO_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DTAVELO_BUILD_BENCHMARKS=OFF)
fi

install_packages
build_tree "$dir" "${extra[@]}"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$tavelo_root/scripts/lsan.supp:print_suppressions=0}"
ctest --test-dir "$dir" --output-on-failure --parallel "$(nproc)" --timeout 600
