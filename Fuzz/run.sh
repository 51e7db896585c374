#!/usr/bin/env bash
# Builds the fuzz targets with clang-14 (libFuzzer, ASan, UBSan) into build-fuzz/
# and runs each for a given time from its seed corpus, at most three at a time.
#
#   Fuzz/run.sh [seconds per target, default 600] [target ...]
#
# The corpus a run grows lands in build-fuzz/corpus/<target>/, crashes and
# invariant violations in build-fuzz/findings/<target>/, each run's log in
# build-fuzz/logs/<target>.log; the last status line of each log is printed at
# the end (execs, cov and ft are libFuzzer's figures).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
shift || true
all=(request_line html docx xlsx pptx open_document epub package rtf plain_text pdf_text image page_policy doc ppt)
targets=("$@")
((${#targets[@]})) || targets=("${all[@]}")
jobs=${FUZZ_JOBS:-3}

scripts/setup.sh
CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUENLY_FUZZ=ON >/dev/null
cmake --build build-fuzz -j"$jobs" --target "${targets[@]/#/fuzz_}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/Tests/lsan.supp:print_suppressions=0}

run_one() {
    local target=$1 corpus=build-fuzz/corpus/$1 findings=build-fuzz/findings/$1
    mkdir -p "$corpus" "$findings" build-fuzz/logs
    local args=(-max_total_time="$seconds" -timeout=30 -rss_limit_mb=4096 -print_final_stats=1
        -artifact_prefix="$findings/")
    [[ -f Fuzz/dictionaries/$target.dict ]] && args+=(-dict="Fuzz/dictionaries/$target.dict")
    # Plain text: inputs long enough to span several decode chunks (65,536 UTF-16
    # units, up to twice as many bytes of double-byte text) by themselves, from
    # the start of the run rather than after libFuzzer's slow growth of lengths.
    [[ $target == plain_text ]] && args+=(-max_len=$((4 * 65536 + 64)) -len_control=0)
    # The compound-file library has no frame pointers: its leaks (see
    # Tests/lsan.supp) are told apart by the slow unwinder only.
    local asan=$ASAN_OPTIONS
    [[ $target == doc || $target == ppt ]] && asan+=:fast_unwind_on_malloc=0
    # Seeds are read, never written: new inputs go to the build's corpus.
    ASAN_OPTIONS=$asan build-fuzz/fuzz_"$target" "${args[@]}" "$corpus" "Fuzz/corpus/$target" \
        >"build-fuzz/logs/$target.log" 2>&1 || echo "$target: stopped with a finding (see $findings)"
}

for target in "${targets[@]}"; do
    while (($(jobs -rp | wc -l) >= jobs)); do wait -n || true; done
    echo "fuzzing $target for ${seconds}s"
    run_one "$target" &
done
wait

for target in "${targets[@]}"; do
    printf '%-12s %s\n' "$target" \
        "$(grep -E '^#[0-9]+' "build-fuzz/logs/$target.log" | tail -1 | cut -c1-110)"
    ls "build-fuzz/findings/$target" 2>/dev/null | sed 's/^/    finding: /'
done
