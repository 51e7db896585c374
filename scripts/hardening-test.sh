#!/usr/bin/env bash
# Checks that binaries are built hardened: position independent (ELF type DYN,
# and PIE for executables), relocations read-only and bound at start (a
# GNU_RELRO segment, BIND_NOW), a stack protector (__stack_chk_fail) and, in
# the worker's libraries, fortified libc calls (*_chk).
#   scripts/hardening-test.sh FILE...
set -euo pipefail
[[ $# -gt 0 ]] || { echo "usage: $0 FILE..." >&2; exit 2; }
status=0
fail() { echo "FAIL: $1: $2" >&2; status=1; }
fortified=0
for f in "$@"; do
    [[ -f "$f" ]] || { fail "$f" "missing"; continue; }
    header=$(readelf -h "$f")
    dynamic=$(readelf -d "$f")
    segments=$(readelf -lW "$f")
    symbols=$(nm -D --undefined-only "$f")
    grep -qE 'Type:[[:space:]]+DYN' <<<"$header" || fail "$f" "not position independent (ELF type is not DYN)"
    if grep -q 'INTERP' <<<"$segments"; then
        grep -qE 'FLAGS_1.*\bPIE\b' <<<"$dynamic" || fail "$f" "executable is not PIE"
    fi
    grep -q 'GNU_RELRO' <<<"$segments" || fail "$f" "no GNU_RELRO segment"
    grep -qE '\(FLAGS\).*\bBIND_NOW\b|FLAGS_1.*\bNOW\b' <<<"$dynamic" || fail "$f" "not bound now (no BIND_NOW)"
    grep -qw '__stack_chk_fail' <<<"$symbols" || fail "$f" "no stack protector (__stack_chk_fail)"
    if grep -qE '__[a-z0-9_]+_chk\b' <<<"$(grep -vw __stack_chk_fail <<<"$symbols")"; then
        fortified=$((fortified + 1))
    fi
done
# Fortification acts only where the compiler knows a buffer's size, so not every
# file needs a checked call; none having one means it is off.
[[ $fortified -gt 0 ]] || fail "$*" "no fortified call (*_chk) in any of them"
[[ $status -eq 0 ]] && echo "hardened: $*"
exit $status
