#!/usr/bin/env bash
# What holding costs: a mirror that purges PURGED=10000 small files and
# replaces REPLACED=1000, with /HOLD (moved under .tarnvel/held) against
# without it (deleted), and a no-op run with HELD_RUNS=50 held runs present
# against none. The destination is on a journaled ext4 disk image that the
# script makes, mounts and removes (root only), as bench/mirror_vs_rsync.sh
# does; the source is on the work folder's file system with warm caches. Each
# destination is laid out again outside the timing; every figure is the median
# of RUNS rounds (default 5).
#   bench/mirror_hold.sh [path/to/robocopy] [work folder]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tool=$(realpath "${1:-$root/build/native/program/robocopy}")
work=${2:-${TMPDIR:-/tmp}/tarnvel-hold-bench}
runs=${RUNS:-5}
purged=${PURGED:-10000}
replaced=${REPLACED:-1000}
held_runs=${HELD_RUNS:-50}
[ -x "$tool" ] || { echo "no robocopy at $tool (build it first)"; exit 1; }
if [ "$(id -u)" -ne 0 ]; then
  echo "mirror_hold: needs root to make and mount the ext4 disk image; nothing measured"
  exit 0
fi

# shellcheck source=bench/ext4_image.sh
. "$root/bench/ext4_image.sh"
ext4_image_mount "$work" 1024
mkdir -p "$work/times"
dest=$work/disk/dst

# The source: the replaced files, newer. The destination's layout: their
# older copies and the files to purge, in 100 folders.
python3 - "$purged" "$replaced" "$held_runs" <<'PY'
import os, sys, time
purged, replaced, held_runs = map(int, sys.argv[1:])
def write(path, size, mtime):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(os.urandom(size))
    os.utime(path, (mtime, mtime))
for i in range(replaced):
    write(f"src/d{i % 100:02}/keep{i:05}.dat", 512 + i % 1536, 1_700_000_000)
    write(f"layout/d{i % 100:02}/keep{i:05}.dat", 512 + i % 1536, 1_600_000_000)
for i in range(purged):
    write(f"layout/d{i % 100:02}/gone{i:05}.dat", i % 2048, 1_600_000_000)
# Held runs of the last days, 200 files each, for the no-op.
now = time.time()
for r in range(held_runs):
    stamp = time.strftime("%Y-%m-%dT%H.%M.%SZ", time.gmtime(now - (r + 1) * 3600 * 12))
    for i in range(200):
        write(f"held/{stamp}/d{i % 20:02}/f{i:03}.dat", 1024, 1_600_000_000)
PY
find src layout held -type f -exec cat {} + >/dev/null
sync

timed() {
  local case=$1 start end rc=0
  shift
  start=$(date +%s.%N)
  "$tool" "$@" >/dev/null 2>times/last.err || rc=$?
  end=$(date +%s.%N)
  if [ "$rc" -ge 8 ]; then echo "$case failed ($rc):"; cat times/last.err; exit 1; fi
  awk -v a="$start" -v b="$end" 'BEGIN { print b - a }' >>"times/$case"
}
# The destination laid out again, and settled, outside the timing.
lay_out() { rm -rf "$dest"; cp -a layout "$dest"; sync -f "$work/disk"; }
args=(src/ "$dest/" /MIR /R:0 /W:0 /NOGUARD)
for round in $(seq "$runs"); do
  echo "round $round of $runs"
  lay_out; timed purge_deleted "${args[@]}"
  lay_out; timed purge_held "${args[@]}" /HOLD:30
  # The mirrored destination again, without and with held runs: each timed
  # run follows an untimed one, so that both find the same settled state.
  rm -rf "$dest/.tarnvel/held"; "$tool" "${args[@]}" /HOLD:30 >/dev/null; sync -f "$work/disk"
  timed noop_none "${args[@]}" /HOLD:30
  cp -a held "$dest/.tarnvel/held"; "$tool" "${args[@]}" /HOLD:30 >/dev/null; sync -f "$work/disk"
  timed noop_held "${args[@]}" /HOLD:30
done

median() { sort -n "times/$1" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
printf '%-52s %9s\n' "case (median of $runs, seconds)" time
printf '%-52s %9.3f\n' "purge $purged, replace $replaced: deleted" "$(median purge_deleted)"
printf '%-52s %9.3f\n' "purge $purged, replace $replaced: held (/HOLD:30)" "$(median purge_held)"
printf '%-52s %9.3f\n' "no-op, no held runs" "$(median noop_none)"
printf '%-52s %9.3f\n' "no-op, $held_runs held runs present" "$(median noop_held)"
awk -v a="$(median purge_held)" -v b="$(median purge_deleted)" -v c="$(median noop_held)" -v d="$(median noop_none)" \
  'BEGIN { printf "held / deleted: %.2fx; no-op with held runs / without: %.2fx\n", a / b, c / d }'
