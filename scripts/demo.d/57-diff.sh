# What changed on the device: the image of the firmware step against the
# flash the device saved after the upgrade (user_code1 holds the new code, with
# its size, CRC and status, and the record's checksums follow), then the same
# question asked of the device itself: its table read back with
# qzflash --read-table --json against the image's. qzkit diff exits 1 when
# the files differ, as cmp does.
set -euo pipefail
image="$DEMO/Firmware_V456.bin"
flash="$DEMO/device_flash_after.bin"
if [ ! -f "$image" ] || [ ! -f "$flash" ]; then
  echo "no image and device flash from the earlier steps to compare"
  exit 0
fi

expect_different() {
  local status=0
  "$@" || status=$?
  [ "$status" -eq 1 ] || { echo "qzkit diff: status $status, expected 1 (different)"; exit 1; }
}

# Relative names (the step runs in the demo folder) keep the lines short.
image=$(basename "$image")
flash=$(basename "$flash")
echo "qzkit diff $image $flash"
expect_different "$QZKIT" diff "$image" "$flash"

echo
rm -f qz-tty
"$QZDEVICE" --flash "$flash" --link "$PWD/qz-tty" --exit-after-reset --time-limit 60 > /dev/null 2> qzdevice-read.log &
device=$!
trap 'kill "$device" 2>/dev/null || true' EXIT
for _ in $(seq 100); do [ -e qz-tty ] && break; sleep 0.05; done
echo "qzflash -q --read-table --json $PWD/qz-tty > device.json"
timeout 60 "$QZFLASH" -q --read-table --json "$PWD/qz-tty" > device.json 2> qzflash-read.log
wait "$device" 2>/dev/null || true
trap - EXIT
echo "qzkit diff $image device.json"
expect_different "$QZKIT" diff "$image" device.json
