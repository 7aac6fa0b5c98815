# Flash new user code into the simulated device: qzdevice starts with the
# image of the previous step as its flash, qzflash writes the sample user code
# over a pseudo-terminal, the device saves its flash when it stops, and the
# device's partition table is printed from that flash.
set -euo pipefail
image="$DEMO/Firmware_V456.bin"
if [ ! -f "$image" ]; then
  echo "no $image from the firmware step; using the sample device flash instead"
  image="$SAMPLES/flasher/device_flash.bin"
fi
code="$SAMPLES/flasher/user_code.bin"
cp "$image" device_flash.bin
rm -f device_flash_after.bin qz-tty

echo "qzdevice: starting with $(basename "$image") ($(stat -c %s "$image") bytes) as the start of its 8 MiB flash"
"$QZDEVICE" --flash device_flash.bin --save device_flash_after.bin --link "$PWD/qz-tty" \
  --exit-after-reset --time-limit 60 > qzdevice.out 2> qzdevice.log &
device=$!
trap 'kill "$device" 2>/dev/null || true' EXIT
for _ in $(seq 100); do [ -e qz-tty ] && break; sleep 0.05; done
cat qzdevice.out

echo "qzflash $(basename "$code") ($(stat -c %s "$code") bytes) $PWD/qz-tty"
status=0
timeout 60 "$QZFLASH" "$code" "$PWD/qz-tty" > qzflash.out || status=$?
# Show the console lines; of each run of progress lines only the last.
tr '\r' '\n' < qzflash.out | awk '
  NF == 0 { next }
  /^start write data, progress/ { last = $0; next }
  { if (last != "") { print last; last = "" } print }
  END { if (last != "") print last }'

echo "qzflash exit status: $status"

# The device stops after confirming the reset and saves its flash.
for _ in $(seq 100); do kill -0 "$device" 2>/dev/null || break; sleep 0.05; done
kill "$device" 2>/dev/null || true
wait "$device" 2>/dev/null || true
trap - EXIT
cat qzdevice.log
[ "$status" -eq 0 ] || exit "$status"

echo "qzkit get-partition-table device_flash_after.bin"
"$QZKIT" get-partition-table device_flash_after.bin
