#!/usr/bin/env bash
# Sets up, builds only what the client needs (the client, the worker and its OCR
# module; no tests), and reads every bundled sample through the worker with the
# command-line client: warm-up, OCR of a PNG, a JPEG, a TIFF and a PDF, and the
# text of each document kind.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
if [[ ! -x build/quenly-ocr ]]; then
    echo "building the client and the worker, a few minutes on 2 cores (once; later runs are quick)..."
fi
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target quenly-ocr >/dev/null
client=build/quenly-ocr
run() {
    echo "\$ quenly-ocr $*"
    "$client" "$@" || echo "(exit status $?)"
    echo
}
run prepare
run recognize samples/whiteboard.png samples/receipt.jpg samples/warranty.tif --languages en-US
run recognize samples/meeting-notes.pdf --max-pages 5
run extract samples/meeting-notes.pdf samples/trip-plan.docx samples/budget.xlsx \
    samples/garden-plan.pptx samples/book-club.odt samples/watering.ods samples/concert.odp \
    samples/porto-guide.epub samples/thank-you-letter.rtf samples/recipe.html samples/shopping.txt
