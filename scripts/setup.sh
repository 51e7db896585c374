#!/usr/bin/env bash
# Installs every Debian package the worker, its tests and its benchmarks need.
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail

packages=(
    build-essential cmake pkg-config git
    nlohmann-json3-dev uuid-dev
    libtesseract-dev libleptonica-dev tesseract-ocr-eng tesseract-ocr-fra tesseract-ocr-osd
    libpoppler-cpp-dev libvips-dev libglib2.0-dev shared-mime-info
    libcairo2-dev libfontconfig-dev fonts-liberation
    libicu-dev libxml2-dev libexpat1-dev zlib1g-dev
    unzip zip
    libgtest-dev libgmock-dev libbenchmark-dev
)
if [[ "${1:-}" == "--bench" ]]; then
    # The tools a user would otherwise pick, for the comparisons in Benchmarks/.
    packages+=(poppler-utils tesseract-ocr html2text w3m docx2txt pandoc xlsx2csv hyperfine time python3 valgrind
        imagemagick man-db tesseract-ocr-deu tesseract-ocr-spa)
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
