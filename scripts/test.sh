#!/usr/bin/env bash
# Sets up, builds and runs every test: a normal build, an AddressSanitizer +
# UndefinedBehaviorSanitizer build, the aarch64 build under emulation, and a
# ThreadSanitizer build of the concurrency tests; the soak program runs in the first two.
# Set VANTRA_SKIP_CROSS=1 to leave out the aarch64 run, VANTRA_SKIP_TSAN=1 the
# ThreadSanitizer run.
set -euo pipefail
cd "$(dirname "$0")/.."

cross=1
if [ "${VANTRA_SKIP_CROSS:-0}" = 1 ]; then cross=0; fi
tsan=1
if [ "${VANTRA_SKIP_TSAN:-0}" = 1 ]; then tsan=0; fi
if [ "$cross" -eq 1 ]; then scripts/setup.sh --arm64; else scripts/setup.sh; fi

jobs=$(nproc)
# build DIR CMAKE_ARG...; with build_target set, only that target is built.
build() {
  local dir=$1; shift
  echo "== configure and build $dir"
  cmake -S . -B "$dir" -DVANTRA_BUILD_TESTS=ON "$@" > "$dir.configure.log" 2>&1 \
    || { cat "$dir.configure.log"; exit 1; }
  cmake --build "$dir" -j"$jobs" ${build_target:+--target "$build_target"}
}
run_tests() {
  local dir=$1
  echo "== tests of $dir"
  ctest --test-dir "$dir" --output-on-failure -j"$jobs" --timeout 600
}

# The Python package's tests on a build, with Debian's interpreter (the one that sees
# python3-numpy and python3-pytest); further arguments go to pytest.
run_python_tests() {
  local dir=$1; shift
  echo "== Python tests on $dir"
  VANTRA_BUILD_DIR="$PWD/$dir" PYTHONDONTWRITEBYTECODE=1 \
    /usr/bin/python3 -m pytest tests/python -q -p no:cacheprovider "$@"
}

# The kernel tests and the differential test once more at the portable level, its hashes
# beside the default level's: every processor level must give the same bytes.
run_portable_kernels() {
  local dir=$1
  echo "== kernel and fast-path tests of $dir at VANTRA_CPU=portable"
  rm -rf "$dir/fast_path_hashes_portable"
  VANTRA_CPU=portable VANTRA_DIFF_HASH_DIR="$PWD/$dir/fast_path_hashes_portable" \
    ctest --test-dir "$dir" -L kernels --output-on-failure -j"$jobs" --timeout 600
  diff <(sort "$dir"/fast_path_hashes/*.txt) <(sort "$dir"/fast_path_hashes_portable/*.txt)
  echo "   $(cat "$dir"/fast_path_hashes_portable/*.txt | wc -l) cases agree with the default level"
}

mkdir -p build
build build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTRA_BUILD_BENCH=ON
run_tests build
run_python_tests build
run_portable_kernels "build"
# Valid, invalid and fault-injected calls on contexts and threads: every return code, and
# resident memory flat after the warm-up.
echo "== soak run of build"
build/tests/vantra-soak --calls 10000 --threads 4

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:halt_on_error=1:verify_asan_link_order=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
build build-asan -DCMAKE_BUILD_TYPE=Debug -DVANTRA_SANITIZE=address,undefined
run_tests build-asan
# The sanitizer build's library needs the sanitizer runtimes first in the process; the
# interpreter's own allocations are not leak-checked, and --capture=sys leaves a report on
# the real standard error.
ASAN_OPTIONS="$ASAN_OPTIONS:detect_leaks=0" \
  LD_PRELOAD="$(g++ -print-file-name=libasan.so):$(g++ -print-file-name=libubsan.so)" \
  run_python_tests build-asan --capture=sys
# The same calls under the sanitizers, for a leak check at exit (resident memory is theirs).
echo "== soak run of build-asan"
build-asan/tests/vantra-soak --calls 2000 --threads 4 --max-growth off
unset ASAN_OPTIONS UBSAN_OPTIONS

if [ "$cross" -eq 1 ] && [ -f cmake/aarch64-linux-gnu.cmake ]; then
  build build-aarch64 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/aarch64-linux-gnu.cmake"
  run_tests build-aarch64
  run_portable_kernels build-aarch64
  # The differential test writes one hash per case (every field and mask byte): the board's
  # architecture must give exactly the PC's results.
  echo "== fast-path results, x86-64 against aarch64"
  diff <(sort build/fast_path_hashes/*.txt) <(sort build-aarch64/fast_path_hashes/*.txt)
  echo "   $(cat build/fast_path_hashes/*.txt | wc -l) cases agree"
fi

# ThreadSanitizer: only the concurrency tests and a threaded soak run are built and run
# (tests/cmake/tsan.cmake, suppressions in tests/tsan.supp).
if [ "$tsan" -eq 1 ]; then
  build_target=vantra-tsan build build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTRA_SANITIZE=thread
  echo "== ThreadSanitizer tests of build-tsan"
  ctest --test-dir build-tsan -L tsan --output-on-failure -j"$jobs" --timeout 600
fi
echo "== all test runs passed"
