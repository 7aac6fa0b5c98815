# Inspect what the demo made: the firmware image of the firmware step and the
# device's flash after the upgrade (with its picture in flash.svg), then a
# line per file for every other output. Each check must pass.
set -euo pipefail
image="$DEMO/Firmware_V456.bin"
flash="$DEMO/device_flash_after.bin"

echo "qzkit inspect $(basename "$image")"
"$QZKIT" inspect "$image"

if [ -f "$flash" ]; then
  echo
  echo "qzkit inspect $(basename "$flash") --svg flash.svg"
  "$QZKIT" inspect "$flash" --svg flash.svg
  if command -v rsvg-convert >/dev/null; then
    rsvg-convert -o flash.png flash.svg
    echo "flash picture: build/demo/flash.svg (and flash.png)"
  fi
else
  echo "no device flash from the flash step to inspect"
fi

echo
shopt -s nullglob
others=(cmd_info/*.bin partitions/*.bin voice/*.mp3)
if [ ${#others[@]} -gt 0 ]; then
  echo "qzkit inspect ${others[*]}  (first line and result of each)"
  "$QZKIT" inspect "${others[@]}" | grep -E '^[^ ]|^  result:'
fi
