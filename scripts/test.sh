#!/usr/bin/env bash
# Installs what is missing, builds everything, runs every test, then builds
# the Debian package and checks it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build --parallel "$(nproc)"
cd build
QT_QPA_PLATFORM=offscreen ctest --output-on-failure --parallel "$(nproc)" --timeout 600
cd ..

# The package is built in a tree of its own (build-package/, for /usr, with
# Debian's hardening flags) and checked: contents, the installed programs,
# desktop files, manual pages, lintian.
start=$SECONDS
bash scripts/package.sh
bash scripts/check-package.sh
echo "Package built and checked in $((SECONDS - start)) s"
