#!/usr/bin/env bash
# Installs what is missing, builds and starts the program. Arguments go to it.
# The window needs a desktop session (DISPLAY or WAYLAND_DISPLAY); on a machine
# without one, start it under a virtual display:  xvfb-run -a bash scripts/run.sh
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --parallel "$(nproc)"
if [ -x build/bin/tandemweaver ]; then
  if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    echo "run.sh: no display to show the window on; on a machine without a desktop use" >&2
    echo "        xvfb-run -a bash scripts/run.sh   (or build/bin/twsync for the command line)" >&2
    exit 1
  fi
  exec build/bin/tandemweaver "$@"
fi
exec build/bin/twsync "${@:---help}"
