#!/usr/bin/env bash
# Installs what is missing, builds and starts the program. Arguments go to it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --parallel "$(nproc)"
if [ -x build/bin/tandemweaver ]; then
  exec build/bin/tandemweaver "$@"
fi
exec build/bin/twsync "${@:---help}"
