#!/usr/bin/env bash
# Installs every Debian package the worker, its tests and its benchmarks need.
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail

packages=(
    build-essential cmake pkg-config git
    nlohmann-json3-dev uuid-dev
    libtesseract-dev libleptonica-dev tesseract-ocr-eng tesseract-ocr-fra
    libpoppler-cpp-dev libvips-dev libglib2.0-dev shared-mime-info
    libcairo2-dev libfontconfig-dev fonts-liberation
    libicu-dev libxml2-dev libexpat1-dev zlib1g-dev
    unzip zip
    libgtest-dev libgmock-dev libbenchmark-dev
)
if [[ "${1:-}" == "--bench" ]]; then
    # The tools a user would otherwise pick, for the comparisons in Benchmarks/.
    packages+=(poppler-utils tesseract-ocr html2text w3m docx2txt pandoc xlsx2csv hyperfine time python3 valgrind)
fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done
if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
