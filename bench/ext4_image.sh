# Sourced by the benchmarks that measure on a journaled ext4 disk image:
# ext4_image_mount WORK MIB makes WORK/disk.img of MIB mebibytes, mounts it
# at WORK/disk and removes it all when the script exits. Root only.
loop=""
ext4_image_cleanup() {
  cd /
  mountpoint -q "$work/disk" && umount "$work/disk"
  [ -z "$loop" ] || losetup -d "$loop" 2>/dev/null || true
  rm -rf "$work"
}
ext4_image_mount() {
  work=$1
  trap ext4_image_cleanup EXIT
  ext4_image_cleanup
  mkdir -p "$work/disk"
  cd "$work"
  # Written whole before it is used, and kept so by mkfs (nodiscard): a sparse
  # image makes the host file system allocate each block on its first write,
  # which slows down whichever tool writes there first (the large file's first
  # copy took twice as long as the same copy on reused blocks).
  dd if=/dev/zero of=disk.img bs=16M count=$(( ($2 + 15) / 16 )) conv=fsync status=none
  # Initialised whole now: the lazy zeroing of a new file system would compete
  # with the first rounds for the disk.
  mkfs.ext4 -q -F -E nodiscard,lazy_itable_init=0,lazy_journal_init=0 disk.img
  loop=$(losetup --direct-io=on --find --show disk.img)
  mount "$loop" disk
}
