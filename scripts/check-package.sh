#!/usr/bin/env bash
# Checks the Debian package that scripts/package.sh built (or the .deb given as
# the first argument): its contents, that the installed programs run through
# their links in /usr/bin and find their own files, the desktop entry, the
# AppStream metadata, the MIME type, the manual pages, and lintian. Fails on
# any problem and on lintian errors; lintian's warnings are printed only.
set -euo pipefail
cd "$(dirname "$0")/.."

deb="${1:-}"
if [ -z "$deb" ]; then
  deb="$(ls "${TW_PACKAGE_BUILD_DIR:-build-package}"/quillbrix-tandemweaver_*.deb 2>/dev/null | tail -n 1 || true)"
fi
if [ -z "$deb" ] || [ ! -f "$deb" ]; then
  echo "check-package: no package found; build it with scripts/package.sh" >&2
  exit 1
fi

# The tools come from Debian's packages; scripts/install-deps.sh installs them.
# Only when that is impossible (no root, no archive) is the check skipped.
tools=(dpkg-deb file gzip desktop-file-validate appstreamcli update-mime-database man lintian)
missing_tools() {
  local t
  for t in "${tools[@]}"; do command -v "$t" >/dev/null || echo "$t"; done
}
if [ -n "$(missing_tools)" ]; then
  bash scripts/install-deps.sh || true
fi
if [ -n "$(missing_tools)" ]; then
  echo "check-package: SKIPPED: cannot install $(missing_tools | tr '\n' ' ')(see scripts/install-deps.sh)"
  exit 0
fi

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
section() { printf '\n== %s\n' "$*"; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
root="$work/root"
app_id=com.quillbrix.Tandemweaver
program_dir=usr/lib/quillbrix-tandemweaver

section "Contents of $deb"
dpkg-deb --contents "$deb"

section "Control fields"
dpkg-deb --field "$deb" Package Version Architecture Section Maintainer Depends
[ "$(dpkg-deb --field "$deb" Package)" = quillbrix-tandemweaver ] || fail "package name"
[ -n "$(dpkg-deb --field "$deb" Depends)" ] || fail "no Depends field (shared library dependencies missing)"
if dpkg-deb --contents "$deb" | awk '{ print $2 }' | grep -v '^root/root$' | grep -q .; then
  fail "files not owned by root"
fi

section "Installing into $root"
mkdir -p "$root"
dpkg-deb -x "$deb" "$root"

for f in "$program_dir"/{tandemweaver,twsync,twstarter,config.ini,Tandemweavertrl.ini,history.txt,help.html} \
  usr/share/applications/$app_id.desktop usr/share/metainfo/$app_id.metainfo.xml \
  usr/share/mime/packages/quillbrix-tandemweaver.xml usr/share/icons/hicolor/scalable/apps/$app_id.svg \
  usr/share/doc/quillbrix-tandemweaver/copyright usr/share/doc/quillbrix-tandemweaver/changelog.Debian.gz; do
  [ -f "$root/$f" ] || fail "missing /$f"
done
for size in 16 22 24 32 48 64 128 256; do
  icon="$root/usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png"
  if [ ! -f "$icon" ]; then
    fail "missing icon of $size pixels"
  elif ! file "$icon" | grep -q "PNG image data, $size x $size"; then
    fail "icon of $size pixels is $(file -b "$icon")"
  fi
done
for program in tandemweaver twsync twstarter; do
  link="$root/usr/bin/$program"
  if [ ! -L "$link" ]; then
    fail "/usr/bin/$program is not a link"
  elif [ "$(readlink -f "$link")" != "$(readlink -f "$root/$program_dir/$program")" ]; then
    fail "/usr/bin/$program points to $(readlink "$link")"
  fi
done
grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
  "$root/usr/share/doc/quillbrix-tandemweaver/copyright" || fail "copyright file is not machine-readable"

section "Running the installed programs through their links"
home="$work/home"
mkdir -p "$home"
# A user of its own, so nothing of the caller's configuration is read or written.
run_isolated() {
  env -i PATH="$root/usr/bin:/usr/bin:/bin" HOME="$home" XDG_CONFIG_HOME="$home/.config" \
    XDG_DATA_HOME="$home/.local/share" XDG_RUNTIME_DIR="$work/runtime" LANG=C.UTF-8 \
    TW_USER_REGISTRY="$home/user-registry.txt" TW_MACHINE_REGISTRY="$home/machine-registry.txt" "$@"
}
mkdir -p -m 0700 "$work/runtime"
twsync_help="$(run_isolated twsync --help)" || fail "twsync --help"
if grep -q -- '--version' <<<"$twsync_help"; then
  run_isolated twsync --version || fail "twsync --version"
else
  echo "(twsync has no --version; its help:)"
  echo "$twsync_help"
fi

# A pair of folders of its own: a run copies the file over and writes the
# history, which needs the language file from the program folder.
demo="$home/demo"
mkdir -p "$demo/laptop" "$demo/stick" "$demo/history"
echo draft >"$demo/laptop/notes.txt"
{
  printf 'Product ID\r\nTandemweaver\r\nVersion\r\n1.0\r\nLanguage\r\n[1033]\r\n'
  printf 'HistoryPath\r\n%s\r\nOptions\r\n0001010000\r\n' "$demo/history"
  printf 'Folders1\r\n%s/...*\r\nFolders2\r\n%s/...*\r\nExceptions\r\n\r\n' "$demo/laptop" "$demo/stick"
} >"$demo/config.ini"
printf 'Quillbrix Tandemweaver History File\r\n\r\n' >"$demo/history/history.txt"
run_isolated twsync list --config "$demo/config.ini" || fail "twsync list"
run_isolated twsync run --config "$demo/config.ini" || fail "twsync run"
cmp -s "$demo/laptop/notes.txt" "$demo/stick/notes.txt" || fail "twsync run did not copy the file"
grep -q "Copied file" "$demo/history/history.txt" || fail "twsync run wrote no history"
# Without --config: the template beside the program.
run_isolated twsync list >/dev/null || fail "twsync list with the installed configuration template"

# The window, on the offscreen platform: it saves a picture of itself and ends.
if run_isolated QT_QPA_PLATFORM=offscreen TW_SCREENSHOT="$work/window.png" \
  timeout 120 tandemweaver 2>"$work/window.log" && [ -s "$work/window.png" ]; then
  echo "tandemweaver started and drew its window"
else
  cat "$work/window.log" >&2
  fail "tandemweaver did not start from the package"
fi

section "Desktop entry, AppStream metadata, MIME type"
desktop="$root/usr/share/applications/$app_id.desktop"
metainfo="$root/usr/share/metainfo/$app_id.metainfo.xml"
desktop-file-validate "$desktop" || fail "desktop-file-validate"
# One entry only: a second one elsewhere goes stale and shows up twice in menus.
stray="$(cd "$root" && find . -name '*.desktop' ! -path './usr/share/applications/*' ! -path './usr/lib/systemd/*')"
[ -z "$stray" ] || fail "desktop entries outside usr/share/applications: $stray"
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate"
exec_program="$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")"
[ -L "$root/usr/bin/$exec_program" ] || fail "the desktop entry runs $exec_program, which is not in /usr/bin"
icon_name="$(sed -n 's/^Icon=//p' "$desktop")"
[ "$icon_name" = "$app_id" ] || fail "the desktop entry's icon is $icon_name"
grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo" ||
  fail "the metainfo does not launch $app_id.desktop"
mime_type="$(sed -n 's/.*<mime-type type="\([^"]*\)".*/\1/p' "$root/usr/share/mime/packages/quillbrix-tandemweaver.xml")"
grep -q "^MimeType=.*$mime_type;" "$desktop" || fail "the desktop entry does not name $mime_type"
cp -r "$root/usr/share/mime" "$work/mime"
if ! update-mime-database "$work/mime" >"$work/mime.log" 2>&1; then
  cat "$work/mime.log" >&2
  fail "update-mime-database"
fi
grep -q "^[0-9]*:$mime_type:\*\.qbrx$" "$work/mime/globs2" || fail "*.qbrx is not $mime_type"

section "Manual pages"
for program in tandemweaver twsync twstarter; do
  page="$root/usr/share/man/man1/$program.1.gz"
  if [ ! -f "$page" ]; then
    fail "no manual page for $program"
    continue
  fi
  gzip -t "$page" || fail "$program.1.gz is not gzip"
  if ! LC_ALL=C MANWIDTH=80 man --warnings -l "$page" >"$work/$program.txt" 2>"$work/$program.err" ||
    [ -s "$work/$program.err" ] || [ ! -s "$work/$program.txt" ]; then
    cat "$work/$program.err" >&2
    fail "man -l $program.1.gz"
  else
    echo "$program.1: $(wc -l <"$work/$program.txt") lines"
  fi
done
for option in $(grep -o -- '--[a-z][a-z-]*' <<<"$twsync_help" | sort -u); do
  grep -q -- "$option" "$work/twsync.txt" || fail "twsync.1 does not mention $option, which twsync --help prints"
done

section "systemd user unit"
unit="$root/usr/lib/systemd/user/twsync-watch.service"
if [ ! -f "$unit" ]; then
  fail "no twsync-watch.service"
else
  grep -q '^ExecStart=/usr/bin/twsync watch' "$unit" || fail "twsync-watch.service does not start /usr/bin/twsync watch"
  grep -q '^WantedBy=default.target' "$unit" || fail "twsync-watch.service cannot be enabled for a login"
  if command -v systemd-analyze >/dev/null; then
    systemd-analyze --user verify "$unit" 2>&1 | grep -v -e 'Failed to' -e 'not found' || true
  fi
fi

section "lintian"
lintian_out="$work/lintian.txt"
lintian --fail-on none "$deb" 2>&1 | grep -v 'running with root privileges' >"$lintian_out" || true
if [ -s "$lintian_out" ]; then cat "$lintian_out"; else echo "(no tags)"; fi
if grep -q '^E:' "$lintian_out"; then
  fail "lintian reports errors"
fi

echo
if [ "$failures" -gt 0 ]; then
  echo "check-package: $failures problem(s) in $deb" >&2
  exit 1
fi
echo "check-package: $deb is fine"
