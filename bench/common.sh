# Sourced by the benchmark scripts once $work exists: keeps every run's
# settings, state and history inside $work, and writes twsync configurations.

export XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache
export TW_USER_REGISTRY=$work/user-registry.txt TW_MACHINE_REGISTRY=$work/machine-registry.txt

now() { date +%s.%N; }
median() { sort -g | awk '{a[NR]=$1} END {if (NR) print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
timed() { local t0 t1; t0=$(now); "$@" >/dev/null 2>&1; t1=$(now); echo "$t1 - $t0" | bc -l; }

# twsync_config A B [NAME [KEY VALUE ...]] -> the path of a configuration that
# pairs A and B with history on and animation off; NAME (default: A's name)
# tells configurations and their history folders apart, and further key and
# value lines follow the pair's.
twsync_config() {
  local a=$1 b=$2 name=${3:-$(basename "$1")}
  shift $(($# < 3 ? $# : 3))
  local cfg=$work/twsync-$name.ini hist=$work/hist-$name
  mkdir -p "$hist"; [ -f "$hist/history.txt" ] || printf 'History\r\n' > "$hist/history.txt"
  printf '%s\r\n' "Product ID" Tandemweaver Version 1.0 Language "[1033]" HistoryPath "$hist" \
    Options 0001010000 Folders1 "$a/...*" Folders2 "$b/...*" Exceptions "" "$@" > "$cfg"
  echo "$cfg"
}
