#!/usr/bin/env bash
# Sets up, builds, and reads every bundled sample through the worker with the
# command-line client: warm-up, OCR of an image and a PDF, and the text of each
# document kind.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh >/dev/null
client=build/quenly-ocr
run() {
    echo "\$ quenly-ocr $*"
    "$client" "$@" || echo "(exit status $?)"
    echo
}
run prepare
run recognize samples/whiteboard.png --languages en-US
run recognize samples/meeting-notes.pdf --max-pages 5
for f in samples/meeting-notes.pdf samples/trip-plan.docx samples/budget.xlsx \
         samples/recipe.html samples/shopping.txt; do
    run extract "$f"
done
