#!/usr/bin/env bash
# Writes the workbooks of this folder again from their sources with LibreOffice
# (not a dependency of the project: install libreoffice-calc-nogui to run it).
#   values.xls  from values.fods: every kind of cell, number formats, a hidden
#               sheet, an empty one and a name the format does not allow.
set -euo pipefail
cd "$(dirname "$0")"
profile=$(mktemp -d)
trap 'rm -rf "$profile"' EXIT
soffice --headless "-env:UserInstallation=file://$profile" --convert-to xls values.fods >/dev/null
