#!/usr/bin/env bash
# Installs every Debian package the worker, its tests and its benchmarks need.
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail

packages=(
    build-essential cmake pkg-config git
    nlohmann-json3-dev uuid-dev
    libtesseract-dev libleptonica-dev tesseract-ocr-eng tesseract-ocr-fra tesseract-ocr-osd
    tesseract-ocr-deu tesseract-ocr-spa tesseract-ocr-script-latn
    libpoppler-cpp-dev libpoppler-private-dev libvips-dev libglib2.0-dev shared-mime-info
    libcairo2-dev libfontconfig-dev fonts-liberation
    libicu-dev libxml2-dev libexpat1-dev zlib1g-dev libbz2-dev libuchardet-dev libzip-dev libgsf-1-dev
    zip file python3 dpkg-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    # The sanitizer run and the fuzz targets: clang with its sanitizer runtimes
    # and libFuzzer; llvm for readable stacks in reports.
    clang-14 libclang-rt-14-dev llvm-14
)
if [[ "${1:-}" == "--bench" ]]; then
    # The tools a user would otherwise pick, for the comparisons in Benchmarks/.
    packages+=(poppler-utils tesseract-ocr html2text w3m docx2txt pandoc unrtf xlsx2csv odt2txt python3-odf
        hyperfine time python3 valgrind
        libgumbo-dev pango1.0-tools vim-runtime imagemagick man-db ocrmypdf img2pdf libvips-tools
        # Real screenshots and a real phone photo of a page (PageClassesBench.py).
        doxygen-doc python3-skimage)
fi

# One dpkg-query for all: packages it does not know are missing too.
installed=$(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${packages[@]}" 2>/dev/null |
    awk '$2 == "installed" {print $1}' || true)
missing=()
for p in "${packages[@]}"; do
    grep -qx "$p" <<<"$installed" || missing+=("$p")
done
if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
