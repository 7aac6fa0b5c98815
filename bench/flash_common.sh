# Shared by the flasher benchmarks (source it after setting `bench`, the
# script's name for messages): finds the programs, makes a scratch folder,
# starts simulated devices and stops whatever is left of them on exit.
#
#   start_device <link name> <qzdevice options...>
#       Starts a qzdevice on a pseudo-terminal linked at $work/<link name>,
#       its line simulated at 921600 baud, ending after the device's reset;
#       returns once the link exists. Its standard error goes to
#       $work/<link name>.err.
#   wait_devices
#       Waits for every device started; fails when one reported errors.
#   median
#       The median of the numbers on standard input, one a line.
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
qzflash=$build/bin/qzflash
qzdevice=$build/bin/qzdevice
for p in "$qzflash" "$qzdevice"; do
  [ -x "$p" ] || { echo "$bench: $p not built" >&2; exit 1; }
done

work=$(mktemp -d)
device_pids=()
cleanup() {
  for pid in "${device_pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

start_device() {
  local link=$1
  shift
  rm -f "$work/$link"
  "$qzdevice" "$@" --link "$work/$link" --simulate-line --exit-after-reset --time-limit 300 \
    >/dev/null 2>"$work/$link.err" &
  device_pids+=($!)
  for _ in $(seq 200); do [ -e "$work/$link" ] && return 0; sleep 0.02; done
  echo "$bench: qzdevice did not make $work/$link" >&2
  exit 1
}

wait_devices() {
  local pid
  for pid in "${device_pids[@]}"; do wait "$pid" || { echo "$bench: a device reported errors" >&2; exit 1; }; done
  device_pids=()
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
