#!/usr/bin/env bash
# Renders the installed icon sizes from tandemweaver.svg (the program's icon
# drawn as in scripts/artwork). Run it after changing the drawing and commit
# the pictures; the build only copies them. Needs rsvg-convert (librsvg2-bin).
set -euo pipefail
cd "$(dirname "$0")"
for size in 16 22 24 32 48 64 128 256; do
  rsvg-convert --width "$size" --height "$size" tandemweaver.svg --output "tandemweaver-$size.png"
done
