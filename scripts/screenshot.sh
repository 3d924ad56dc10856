#!/usr/bin/env bash
# Builds the program, starts it under a virtual display with a throwaway
# configuration holding a few folder pairs, and saves a picture of the main
# window to docs/screenshot.png (or to the file given as the first argument).
set -euo pipefail
cd "$(dirname "$0")/.."
out="$(realpath -m "${1:-docs/screenshot.png}")"

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --parallel "$(nproc)" --target tandemweaver program_files

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
config_dir="$work/config/Qbrix/Tandemweaver/1.0"
mkdir -p "$config_dir" "$(dirname "$out")"

# Sets a value of the line-pair configuration (key line, then value line),
# keeping the CR LF line ends.
set_value() {
  awk -v key="$1" -v value="$2" 'BEGIN { RS = "\r\n"; ORS = "\r\n" }
    take { print value; take = 0; next }
    { print } $0 == key { take = 1 }' "$config_dir/config.ini" >"$config_dir/config.new"
  mv "$config_dir/config.new" "$config_dir/config.ini"
}

cp build/bin/config.ini "$config_dir/config.ini"
set_value "Language" "[1033]"
set_value "HistoryPath" "$config_dir"
set_value "Options" "1011010000"
set_value "Folders1" "/home/anna/Documents/...*(MASTER) /home/anna/Pictures/...*/home/anna/Projects/website/...*"
set_value "Folders2" "/media/anna/Backup/Documents/...*/media/anna/Backup/Pictures/...*ftp://ftp.example.com/...@!@anna@!@secret@!@public_html*"
set_value "Exceptions" "/home/anna/Documents/Private/...*"
set_value "SyncInterval" "1530"
set_value "NextSync" "845"
cp build/bin/history.txt "$config_dir/history.txt"

rm -f "$out"
XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" \
TW_USER_REGISTRY="$work/user-registry.txt" TW_MACHINE_REGISTRY="$work/machine-registry.txt" \
TW_SCREENSHOT="$out" \
  timeout 120 xvfb-run -a -s "-screen 0 1280x1024x24" build/bin/tandemweaver
test -s "$out"
echo "Saved $out"
