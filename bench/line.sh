#!/usr/bin/env bash
# qzflash over lines as real USB-serial adapters and cables make them: runs a
# matrix of conditions against qzdevice (its line simulated at 921600 baud,
# with the adapter's latency, byte faults, boot noise, false frame headers,
# failed table writes and disconnects) and prints one table. Every run writes
# a 256 KiB user code under a hard time limit; every saved flash of a run that
# reported success is compared with the flash of a clean run, and every failed
# run is followed by a clean re-run on the device it left, which must fix it.
#
# Exits 1 when a goal is not met.
#
# Usage: bench/line.sh [build directory]   (default: build)
# Environment: LINE_RUNS      runs per condition (default 10)
#              LINE_SIZE      user-code bytes (default 262144)
#              LINE_TIMEOUT   hard limit of one qzflash run in seconds (default 150)
#              LINE_ONLY      a regular expression: only the conditions whose names match
#              LINE_SEED      first seed (default 1); run i of a condition uses seed + i
set -euo pipefail
bench=line
source "$(dirname "$0")/flash_common.sh"

runs=${LINE_RUNS:-10}
size=${LINE_SIZE:-262144}
limit_s=${LINE_TIMEOUT:-150}
only=${LINE_ONLY:-.}
seed0=${LINE_SEED:-1}
flash0=$root/samples/flasher/device_flash.bin
head -c "$size" /dev/urandom > "$work/user.bin"
# Whether this qzflash can take the partition table from an image (a device
# whose table was erased is then recoverable).
table_from=no
if "$qzflash" --help 2>/dev/null | grep -q -- '--table-from'; then table_from=yes; fi

# The line at 921600 baud: an answer of 1024 data bytes is a 1038-byte frame.
LINE_BPS=92160

# Stops the devices still running (each saves its flash) and waits for them.
stop_devices() {
  kill "${device_pids[@]}" 2>/dev/null || true
  for pid in "${device_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  device_pids=()
}

# One qzflash run against a qzdevice started from flash $1 with options $3...;
# saves the device's flash to $2. Prints "<status> <seconds> <user-code
# transfer seconds or -> <seconds from the device going away to qzflash's end, or ->".
one_run() {
  local from=$1 saved=$2
  shift 2
  rm -f "$saved"
  start_device tty --flash "$from" --save "$saved" "$@"
  local start end status=0
  start=$(date +%s.%N)
  timeout -k 5 "$limit_s" "$qzflash" -q "$work/user.bin" "$work/tty" > "$work/flash.out" 2>/dev/null || status=$?
  end=$(date +%s.%N)
  # The device ends after its reset, or goes on until stopped.
  stop_devices
  local transfer gone
  transfer=$(sed -nE 's/.*flash transfer at 0x4000, .* verified after ([0-9.]+) s.*/\1/p' "$work/tty.err" | tail -1)
  gone=$(sed -nE 's/.*gone from the line at ([0-9.]+).*/\1/p' "$work/tty.err" | tail -1)
  [ -n "$gone" ] && gone=$(awk -v g="$gone" -v e="$end" 'BEGIN { printf "%.3f", e - g }')
  echo "$status $(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f", e - s }') ${transfer:--} ${gone:--}"
}

# A clean re-run on the flash a failed run left ($1); with the table erased,
# from the starting image's table when qzflash can take it. Prints "fixed" or
# "NOT fixed (<status>)".
clean_rerun() {
  local left=$1 status=0
  cp "$left" "$work/left.bin"
  read -r status _ _ _ < <(one_run "$work/left.bin" "$work/fixed.bin")
  if [ "$status" != 0 ] && [ "$table_from" = yes ]; then
    status=0
    start_device tty --flash "$work/left.bin" --save "$work/fixed.bin"
    timeout -k 5 "$limit_s" "$qzflash" -q --table-from "$flash0" "$work/user.bin" "$work/tty" > "$work/flash.out" 2>/dev/null || status=$?
    stop_devices
  fi
  if [ "$status" = 0 ] && cmp -s "$work/fixed.bin" "$work/expected.bin"; then echo fixed; else echo "NOT fixed ($status)"; fi
}

# The reference: a clean run's flash, its user code checked against the file.
read -r status _ _ _ < <(one_run "$flash0" "$work/expected.bin")
[ "$status" = 0 ] || { echo "line: the clean reference run failed with status $status" >&2; exit 1; }
user_at=$((0x4000))
cmp -s <(tail -c +$((user_at + 1)) "$work/expected.bin" | head -c "$size") "$work/user.bin" ||
  { echo "line: the clean reference run did not write the user code" >&2; exit 1; }

# Conditions: name | qzdevice options | goal (see judge) | agent recovery note.
# Options are words; {seed} becomes the run's seed.
every_reply=
for reply in 0x83 0x85 0x0B:1 0x06:1 0x08:1 0x8A 0x05 0x0B:2 0x12 0x04 0x06:2 0x07:1 0x08:21 0x0A:1 0x06:3 \
             0x07:2 0x08:30 0x0A:2 0xA1; do
  every_reply+=" --false-header-before $reply"
done
conditions=(
  "clean||clean"
  "latency 1 ms|--latency 1|latency 1"
  "latency 4 ms|--latency 4|latency 4"
  "latency 16 ms|--latency 16|latency 16"
  "latency 16 ms, jitter 0-4 ms (limit at 18 ms)|--latency 16 --jitter 4 --seed {seed}|latency 18"
  "corrupt 1e-5, re-ask|--corrupt 1e-5 --agent-recovery re-ask --seed {seed}|ratio 1.2"
  "drop 1e-5, re-ask|--drop 1e-5 --agent-recovery re-ask --seed {seed}|ratio 1.2"
  "corrupt 1e-4, re-ask|--corrupt 1e-4 --agent-recovery re-ask --seed {seed}|ratio 3"
  "drop 1e-4, re-ask|--drop 1e-4 --agent-recovery re-ask --seed {seed}|ratio 3"
  "corrupt 1e-4, none|--corrupt 1e-4 --agent-recovery none --seed {seed}|count"
  "noise at reset and speed changes|--noise-at-reset 4096 --seed {seed}|all"
  "same, each burst ending in a false header|--noise-at-reset 256 --noise-false-header --seed {seed}|all"
  "false header before every kind of reply|--seed {seed} $every_reply|all"
  "table write fails after its erase|--silence-after-request 21 --silence-count 4|recoverable"
  "disconnect after the table erase|--vanish-after 0x08:21|recoverable"
  "disconnect during the user code|--vanish-after 0x08:{piece}|disconnect"
)

clean_median=
unmet=0
printf '%-44s %5s %5s %-16s %6s %9s %-28s %s\n' condition runs ok "failed (status)" wrong "median s" measured goal
for entry in "${conditions[@]}"; do
  IFS='|' read -r name options goal <<<"$entry"
  [[ $name =~ $only ]] || continue
  ok=0 wrong=0 unfixed=0 failures= times=() transfers=() lost_after=()
  for i in $(seq "$runs"); do
    seed=$((seed0 + i))
    piece=$((21 + 4 + 5 + (i * 37) % 200))  # a user-code data answer somewhere in the first 200
    words=${options//\{seed\}/$seed}
    words=${words//\{piece\}/$piece}
    # shellcheck disable=SC2086
    read -r status seconds transfer gone < <(one_run "$flash0" "$work/saved.bin" $words)
    [ "$gone" != - ] && lost_after+=("$gone")
    if [ "$status" = 0 ]; then
      ok=$((ok + 1))
      times+=("$seconds")
      [ "$transfer" != - ] && transfers+=("$transfer")
      cmp -s "$work/saved.bin" "$work/expected.bin" || wrong=$((wrong + 1))
    else
      failures+="$status "
      [ "$(clean_rerun "$work/saved.bin")" = fixed ] || unfixed=$((unfixed + 1))
    fi
  done
  median_s=$(printf '%s\n' "${times[@]:-}" | grep . | median || true)
  [ "$goal" = clean ] && clean_median=$median_s
  measured= verdict=
  case $goal in
    clean)
      measured="$(awk -v s="$size" -v t="$(printf '%s\n' "${transfers[@]}" | median)" 'BEGIN { printf "%.0f B/s", s / t }')"
      verdict="baseline; all succeed: $([ "$ok" = "$runs" ] && echo met || echo NOT met)" ;;
    latency*)
      l=${goal#latency }
      # The latency-bound limit: per piece, the answer on the wire, one latency, and the device's
      # time (its 18-byte request on the wire; instant flash).
      read -r rate lim < <(awk -v s="$size" -v t="$(printf '%s\n' "${transfers[@]:-0}" | median)" -v l="$l" -v bps="$LINE_BPS" \
        'BEGIN { lim = 1024 / (1040 / bps + l / 1000 + 18 / bps); printf "%.0f %.0f\n", (t > 0 ? s / t : 0), lim }')
      measured="$rate B/s = $(awk -v r="$rate" -v l="$lim" 'BEGIN { printf "%.2f", r / l }')x limit $lim"
      verdict="≥ 0.9x limit: $(awk -v r="$rate" -v l="$lim" -v ok="$ok" -v n="$runs" 'BEGIN { print (r >= 0.9 * l && ok == n) ? "met" : "NOT met" }')" ;;
    ratio*)
      r=${goal#ratio }
      ratio=$(awk -v m="${median_s:-0}" -v c="$clean_median" 'BEGIN { printf "%.2f", (c > 0 && m > 0) ? m / c : 0 }')
      measured="${ratio}x clean"
      verdict="all succeed, ≤ ${r}x clean: $(awk -v x="$ratio" -v r="$r" -v ok="$ok" -v n="$runs" 'BEGIN { print (ok == n && x > 0 && x <= r) ? "met" : "NOT met" }')" ;;
    count)
      measured="$ok of $runs succeed"
      verdict="as many as the protocol allows (a lost request cannot be recovered without re-asking)" ;;
    all) measured=""; verdict="all succeed: $([ "$ok" = "$runs" ] && echo met || echo NOT met)" ;;
    recoverable)
      measured="re-run fixed $((runs - ok - unfixed)) of $((runs - ok))"
      verdict="upgradable again: $([ "$unfixed" = 0 ] && echo met || echo NOT met) (--table-from: $table_from)" ;;
    disconnect)
      all14=yes
      for s in $failures; do [ "$s" = 14 ] || all14=no; done
      [ "$ok" = 0 ] || all14=no
      slowest=$(printf '%s\n' "${lost_after[@]:-99}" | sort -n | tail -1)
      measured="ends ≤ $slowest s after the loss"
      verdict="status 14 within 1 s: $([ $all14 = yes ] && awk -v s="$slowest" 'BEGIN { exit !(s <= 1) }' && echo met || echo NOT met); clean re-run fixes: $([ "$unfixed" = 0 ] && echo met || echo NOT met)" ;;
  esac
  [ "$wrong" = 0 ] || verdict="$verdict; WRONG FLASH REPORTED AS SUCCESS"
  [ "$unfixed" = 0 ] || verdict="$verdict; $unfixed failed runs NOT fixed by a clean re-run"
  case $verdict in *NOT*|*WRONG*) unmet=1 ;; esac
  printf '%-44s %5s %5s %-16s %6s %9s %-28s %s\n' "$name" "$runs" "$ok" "${failures:--}" "$wrong" "${median_s:--}" "$measured" "$verdict"
done
exit $unmet
