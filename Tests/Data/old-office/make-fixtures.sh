#!/bin/sh
# Writes the 97-2003 fixtures from their flat OpenDocument sources with the
# office suite's converter (not a dependency of the project: run by hand).
# The presentation is kept gzipped: the suite stores a large thumbnail in it.
set -eu
cd "$(dirname "$0")"
profile=$(mktemp -d)
trap 'rm -rf "$profile"' EXIT
convert() { soffice -env:UserInstallation=file://"$profile" --headless --convert-to "$1" "$2" >/dev/null; }
convert doc memo.fodt
convert ppt deck.fodp
gzip -9 -f deck.ppt
