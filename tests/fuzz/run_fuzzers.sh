#!/usr/bin/env bash
# Runs every fuzz program of a KORVANTIS_FUZZ build for a bounded time, one after another,
# on a working corpus in the build directory seeded from the committed corpus. Findings
# (crash, timeout over 10 s, more than 2 GB resident) stop the run and are kept under
# <build>/fuzz-artifacts/<target>/; add such an input to tests/fuzz/corpus/<target>/ once it
# is fixed, so that the corpus replay test keeps it fixed.
# Usage: run_fuzzers.sh <build dir> <seconds per target> [seed, 0 = random] [target...]
set -uo pipefail

build=${1:?build directory}
seconds=${2:?seconds per target}
seed=${3:-0}
shift $(( $# < 3 ? $# : 3 ))
here=$(cd "$(dirname "$0")" && pwd)
targets=("$@")
if ((${#targets[@]} == 0)); then
    targets=(obj_import scene_json recovery_snapshot history_line mesh_ops)
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$here/../lsan-qt.supp:print_suppressions=0}

passed=0
failed=0
for target in "${targets[@]}"; do
    program=$build/tests/fuzz/fuzz_$target
    work=$build/fuzz-corpus/$target
    artifacts=$build/fuzz-artifacts/$target
    mkdir -p "$work" "$artifacts"
    echo "fuzz: $target for $seconds s"
    if "$program" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -seed="$seed" \
        -print_final_stats=1 -artifact_prefix="$artifacts/" "$work" "$here/corpus/$target" \
        > "$build/fuzz-$target.log" 2>&1; then
        passed=$((passed + 1))
        grep -E '^stat::number_of_executed_units|^Done ' "$build/fuzz-$target.log" | sed "s/^/fuzz: $target: /"
    else
        failed=$((failed + 1))
        tail -n 60 "$build/fuzz-$target.log"
        echo "fuzz: $target FOUND A PROBLEM; input kept in $artifacts"
    fi
done
echo "fuzz: $passed passed, $failed failed"
((failed == 0))
