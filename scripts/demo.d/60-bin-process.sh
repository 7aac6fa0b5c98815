# Turn the firmware image of the firmware step into C array source text and
# into a hexadecimal listing, and show how each begins.
set -euo pipefail
image="$DEMO/Firmware_V456.bin"
if [ ! -f "$image" ]; then
  echo "no $image from the firmware step; using the sample device flash instead"
  image="$SAMPLES/flasher/device_flash.bin"
fi
rm -rf bin_process
mkdir -p bin_process
cp "$image" bin_process/
name=$(basename "$image")
stem=${name%.*}

echo "qzkit bin-process c-array -i bin_process/$name"
"$QZKIT" bin-process c-array -i "bin_process/$name"
echo "bin_process/$stem.c: $(stat -c %s "bin_process/$stem.c") bytes, $(wc -l < "bin_process/$stem.c") lines"
head -n 5 "bin_process/$stem.c"
echo "..."

echo
echo "qzkit bin-process hex -i bin_process/$name -o bin_process"
"$QZKIT" bin-process hex -i "bin_process/$name" -o bin_process
echo "bin_process/$stem.hex: $(stat -c %s "bin_process/$stem.hex") bytes, $(wc -l < "bin_process/$stem.hex") lines"
head -n 4 "bin_process/$stem.hex"
echo "..."
