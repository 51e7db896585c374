#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UBSan into ./build-asan and runs the
# whole test suite there. Undefined behaviour stops the process that hit it; leak
# reports of the libraries named in Tests/lsan.supp are suppressed, all others
# count. Every sanitizer report, from a test or from a worker a test started
# (whose stderr may go nowhere), is written under build-asan/sanitizer-logs/;
# any report there fails the run, even when every test passed.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=${JOBS:-$(nproc)}
# clang compiles the instrumented code about twice as fast as gcc, and -O1 keeps
# the stacks of reports readable while the tests still run at a useful speed.
CC=clang-14 CXX=clang++-14 cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" \
    -DQUENLY_SANITIZE=ON >/dev/null
# The test executables and what they depend on (the worker, its recognition
# module, the client); the benchmarks are left out.
mapfile -t tests < <(cmake --build build-asan --target help | sed -n 's/^\.\.\. \(.*_tests\)$/\1/p')
cmake --build build-asan -j"$jobs" --target "${tests[@]}"

logs=$PWD/build-asan/sanitizer-logs
rm -rf "$logs"
mkdir -p "$logs"
export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-14/bin/llvm-symbolizer
export ASAN_OPTIONS="detect_leaks=1:log_path=$logs/asan:strict_string_checks=1:detect_stack_use_after_return=1"
export LSAN_OPTIONS="suppressions=$PWD/Tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$logs/ubsan"

# The normal run (scripts/test.sh) runs every test. Here each recognition path
# runs once: these tests read the same paths again at length (a prose page in
# three turns, where photo.jpg of ImageFormats stands for a turned image; a page
# read with and without its language, where the tag tests load the models), and
# the package test (labelled "package") proves nothing about memory. Sanitized
# binaries leave fortification out, so the hardening check (labelled
# "hardening") cannot hold there.
normal_run_only='^(OCRPages\.TurnedPagesReadUpright|OCRRecognition\.FrenchPageReadsItsAccentsWithOrWithoutItsLanguage)$'

status=0
ctest --test-dir build-asan --output-on-failure -j"$jobs" --timeout 900 -LE 'package|hardening' \
    -E "$normal_run_only" || status=$?
if compgen -G "$logs/*" >/dev/null; then
    echo "Sanitizer reports:"
    for f in "$logs"/*; do
        echo "--- $f"
        cat "$f"
    done
    status=1
fi
exit "$status"
