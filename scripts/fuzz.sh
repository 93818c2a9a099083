#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs all of them in parallel, each for the
# given time (default 60 seconds), then prints each target's executions, corpus and
# findings. Every target starts from its committed seeds (tests/fuzz/corpus/<target>/) and
# from what earlier runs found (build-fuzz/fuzz-runs/<target>/corpus/); findings land in
# build-fuzz/fuzz-runs/<target>/ as crash-*, timeout-*, oom-* and leak-* files.
#   scripts/fuzz.sh [SECONDS [TARGET...]]     (default: every target)
# VANTRA_FUZZ_CORES: cores to use in all (default: 8, or fewer when the machine has fewer);
# the slower targets get the cores left over once every target has one.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
case "$seconds" in ''|*[!0-9]*) echo "usage: scripts/fuzz.sh [SECONDS [TARGET...]]" >&2; exit 2 ;; esac
shift $(($# > 0 ? 1 : 0))

scripts/setup.sh --fuzz

# Slowest first: these get the spare cores.
all_targets=(fuzz_infer fuzz_decoders fuzz_model_limits fuzz_npu_record fuzz_labels fuzz_read_image
             fuzz_replay_run fuzz_rknn_init fuzz_seg_options fuzz_coco_gt)
targets=("${all_targets[@]}")
if [ "$#" -gt 0 ]; then
  targets=()
  for t in "${all_targets[@]}"; do
    for want in "$@"; do if [ "$want" = "$t" ]; then targets+=("$t"); fi; done
  done
  for want in "$@"; do
    case " ${all_targets[*]} " in *" $want "*) ;; *) echo "fuzz.sh: no target $want" >&2; exit 2 ;; esac
  done
fi
cores=${VANTRA_FUZZ_CORES:-8}
if [ "$cores" -gt "$(nproc)" ]; then cores=$(nproc); fi
if [ "$cores" -lt 1 ]; then cores=1; fi

dir=build-fuzz
echo "== configure and build $dir (clang)"
CC=clang CXX=clang++ cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTRA_BUILD_TESTS=ON \
  -DVANTRA_BUILD_FUZZERS=ON > "$dir.configure.log" 2>&1 || { cat "$dir.configure.log"; exit 1; }
cmake --build "$dir" -j"$cores" --target "${targets[@]}"

runs=$dir/fuzz-runs
mkdir -p "$runs/tmp"
export VANTRA_TEST_TMP=$PWD/$runs/tmp

# Workers per target: one each, the rest to the slowest targets; with fewer cores than
# targets, the targets run in turns of as many as there are cores.
declare -A workers
n=${#targets[@]}
for t in "${targets[@]}"; do workers[$t]=1; done
spare=$((cores - n))
i=0
while [ "$spare" -gt 0 ]; do
  slow=${targets[$((i % (n < 2 ? n : 2)))]}
  workers[$slow]=$((workers[$slow] + 1))
  spare=$((spare - 1))
  i=$((i + 1))
done

run_target() {
  local t=$1 w=$2 out=$runs/$1
  mkdir -p "$out/corpus"
  local seeds=()
  if [ -d "tests/fuzz/corpus/$t" ]; then seeds=("tests/fuzz/corpus/$t"); fi
  # Fork mode keeps going after a finding, counts them, and merges what each job found.
  "$dir/tests/$t" -fork="$w" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -malloc_limit_mb=4096 \
    -artifact_prefix="$out/" "$out/corpus" "${seeds[@]}" > "$out/log" 2>&1 || true
}

echo "== fuzzing ${#targets[@]} targets for ${seconds} s on $cores cores"
running=0
for t in "${targets[@]}"; do
  if [ "$running" -ge "$cores" ]; then wait -n || true; running=$((running - 1)); fi
  echo "   $t: ${workers[$t]} worker(s)"
  run_target "$t" "${workers[$t]}" &
  running=$((running + 1))
done
wait

echo "== results (logs and findings in $runs/<target>/)"
printf '%-18s %8s %14s %8s %8s  %s\n' target workers executions corpus seconds findings
status=0
for t in "${targets[@]}"; do
  out=$runs/$t
  # The last progress line of fork mode: "#<executions>: cov: ... corp: <n> ... time: <s>s".
  line=$(grep -E '^#[0-9]+: cov:' "$out/log" | tail -1 || true)
  execs=$(sed -E 's/^#([0-9]+):.*/\1/' <<<"$line")
  corp=$(sed -E 's/.* corp: ([0-9]+).*/\1/' <<<"$line")
  time=$(sed -E 's/.* time: ([0-9]+)s.*/\1/' <<<"$line")
  found=$(find "$out" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'timeout-*' -o -name 'oom-*' \
          -o -name 'leak-*' \) | wc -l)
  what=none
  if [ "$found" -gt 0 ]; then
    what="$found file(s): $(find "$out" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'timeout-*' \
          -o -name 'oom-*' -o -name 'leak-*' \) -printf '%f\n' | sed -E 's/-.*//' | sort | uniq -c |
          awk '{printf "%s%d %s", (NR > 1 ? ", " : ""), $1, $2}')"
    status=1
  fi
  printf '%-18s %8s %14s %8s %8s  %s\n' "$t" "${workers[$t]}" "${execs:-?}" "${corp:-?}" "${time:-?}" "$what"
done
exit "$status"
