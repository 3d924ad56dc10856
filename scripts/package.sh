#!/usr/bin/env bash
# Builds the Debian package quillbrix-tandemweaver_<version>_<arch>.deb: a build
# of its own for /usr (in build-package/, or the folder named by
# TW_PACKAGE_BUILD_DIR) with Debian's hardening flags, then cpack. Prints the
# path of the package on its last line. scripts/check-package.sh checks it.
set -euo pipefail
cd "$(dirname "$0")/.."
dir="${TW_PACKAGE_BUILD_DIR:-build-package}"

# The compiler and linker flags Debian builds its own packages with
# (hardening: stack protector, fortified functions, read-only relocations,
# immediate binding, position-independent executables).
if command -v dpkg-buildflags >/dev/null; then
  export DEB_BUILD_MAINT_OPTIONS="hardening=+all"
  CXXFLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
  LDFLAGS="$(dpkg-buildflags --get LDFLAGS)"
  export CXXFLAGS LDFLAGS
fi

launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi

cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
  -DBUILD_TESTING=OFF "${launcher[@]}" >/dev/null
cmake --build "$dir" --parallel "$(nproc)"
rm -f "$dir"/*.deb
(cd "$dir" && cpack -G DEB)
deb="$(ls "$dir"/*.deb)"
echo "$deb"
