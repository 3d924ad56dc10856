#!/usr/bin/env bash
# Draws the program icon, the two window banners and the menu pictures into
# resources/images (and the installed 256-pixel icon into resources/).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S scripts/artwork -B build/artwork -G Ninja >/dev/null
cmake --build build/artwork
QT_QPA_PLATFORM=offscreen build/artwork/make_artwork resources
