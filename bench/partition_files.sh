#!/usr/bin/env bash
# Five partition files of random bytes in the current folder (user.bin, asr.bin,
# nn.bin, voice.bin, file.bin): with the boot area and the record they make an
# 8 MiB layout-v2 image, or a 60 MiB one with the argument 60.
# Usage: bench/partition_files.sh [8|60]
set -euo pipefail
K=1024 M=1048576
case ${1:-8} in
  8) sizes=(1 2 2 2.5 0.5) ;;
  60) sizes=(8 16 16 16.5 3.5) ;;
  *) echo "partition_files.sh: image size 8 or 60 (MiB), not '$1'" >&2; exit 2 ;;
esac
names=(user asr nn voice file)
for i in 0 1 2 3 4; do
  bytes=$(awk -v m="${sizes[$i]}" -v M=$M 'BEGIN { printf "%d", m * M }')
  # The boot area and the record take 16 KiB of the image: the last file gives them up.
  [ "$i" = 4 ] && bytes=$((bytes - 16 * K))
  head -c "$bytes" /dev/urandom > "${names[$i]}.bin"
done
