#!/usr/bin/env bash
# Installs every build and test dependency from Debian's packages.
# Idempotent: when everything is present it returns without touching apt.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config clang-format
  qt6-base-dev qt6-base-dev-tools libqt6opengl6-dev libgl-dev
  libcurl4-openssl-dev libssl-dev openssl libsodium-dev libssh2-1-dev libsecret-1-dev gnome-keyring dbus-daemon
  googletest libgtest-dev
  python3-pyftpdlib python3-openssl vsftpd openssh-server openssh-client curl
  xvfb xauth fontconfig fonts-dejavu-core fonts-liberation2
  openbox trayer libx11-dev libxtst-dev
  qt6-translations-l10n
  rsync poppler-utils libglib2.0-bin tzdata strace
  dpkg-dev file lintian desktop-file-utils appstream shared-mime-info man-db groff-base
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
# The test servers (vsftpd, sshd) are started by the tests on 127.0.0.1 only.
# Installing their packages must not start the system's own services on every
# interface: a policy that refuses service starts is in place while apt runs,
# unless the machine already has one.
policy=/usr/sbin/policy-rc.d
own_policy=""
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' | $SUDO tee "$policy" >/dev/null
  $SUDO chmod 755 "$policy"
  own_policy=1
fi
status=0
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" || status=$?
if [ -n "$own_policy" ]; then $SUDO rm -f "$policy"; fi
exit "$status"
