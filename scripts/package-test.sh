#!/usr/bin/env bash
# Builds the .deb from a built tree, unpacks it into a scratch root (dpkg -x) and
# runs the installed client there on sample files.
#   scripts/package-test.sh [BUILD_DIR]
set -euo pipefail
root_dir=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root_dir/build}" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Only what the package holds is built; cpack builds nothing itself.
cmake --build "$build" --target package_contents >"$scratch/build.log" 2>&1 ||
    { cat "$scratch/build.log" >&2; exit 1; }
(cd "$scratch" && cpack --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1) ||
    { cat "$scratch/cpack.log" >&2; exit 1; }
deb=$(ls "$scratch"/out/quenly-ocr_*.deb)
echo "package: $(basename "$deb")"

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
if grep -q -- '-dev' <<<"$depends"; then
    echo "FAIL: the package depends on a -dev package" >&2
    exit 1
fi
for p in libpoppler-cpp0v5 libtesseract5 libzip4; do
    grep -q "$p" <<<"$depends" || { echo "FAIL: $p missing from Depends" >&2; exit 1; }
done

dpkg -x "$deb" "$scratch/root"
for f in usr/bin/quenly-ocr usr/lib/quenly-ocr/QuenlyOCRWorker usr/lib/quenly-ocr/libquenly_ocr.so \
         usr/share/man/man1/quenly-ocr.1.gz usr/share/bash-completion/completions/quenly-ocr \
         usr/share/doc/quenly-ocr/PROTOCOL.md; do
    [[ -e "$scratch/root/$f" ]] || { echo "FAIL: $f not in the package" >&2; exit 1; }
done
# Run paths are relative to the installed files, never the build folder.
for f in usr/lib/quenly-ocr/QuenlyOCRWorker usr/lib/quenly-ocr/libquenly_core.so usr/lib/quenly-ocr/libquenly_ocr.so; do
    runpath=$(readelf -d "$scratch/root/$f" | grep -E 'RUNPATH|RPATH' || true)
    grep -q '\[\$ORIGIN\]' <<<"$runpath" || { echo "FAIL: $f run path: $runpath" >&2; exit 1; }
done
if readelf -d "$scratch/root/usr/bin/quenly-ocr" | grep -qE 'RUNPATH|RPATH'; then
    echo "FAIL: the client has a run path" >&2
    exit 1
fi

grep -qw bash-completion <<<"$(dpkg-deb -f "$deb" Recommends)" ||
    { echo "FAIL: bash-completion not recommended" >&2; exit 1; }

client="$scratch/root/usr/bin/quenly-ocr"
# One version: the package's, the client's, the manual page's and the changelog's.
version=$(dpkg-deb -f "$deb" Version)
[[ "$("$client" --version)" == "quenly-ocr $version" ]] ||
    { echo "FAIL: --version says '$("$client" --version)', the package $version" >&2; exit 1; }
zcat "$scratch/root/usr/share/man/man1/quenly-ocr.1.gz" | grep -q "^\.TH .*\"quenly-ocr $version\"" ||
    { echo "FAIL: the manual page is not of version $version" >&2; exit 1; }
zcat "$scratch/root/usr/share/doc/quenly-ocr/changelog.gz" | head -1 | grep -qF "quenly-ocr ($version)" ||
    { echo "FAIL: the changelog's last entry is not version $version" >&2; exit 1; }
echo "version $version everywhere"
out=$("$client" extract "$root_dir/samples/shopping.txt" "$root_dir/samples/meeting-notes.pdf")
grep -q '==> .*shopping.txt <==' <<<"$out" || { echo "FAIL: no text from the installed client" >&2; exit 1; }
grep -q '==> .*meeting-notes.pdf <==' <<<"$out" || { echo "FAIL: no PDF text" >&2; exit 1; }
# Recognition loads the OCR module from the installed private folder.
"$client" recognize -q "$root_dir/samples/whiteboard.png" | grep -q . ||
    { echo "FAIL: installed recognition gave no text" >&2; exit 1; }
echo "installed client OK"
