#!/usr/bin/env bash
# A shift of a four-slot station: qzflash --repeat --log on four simulated
# lines (qzdevice --devices, each line at a simulated 921600 baud), boards put
# in one after another for MINUTES, most of them sound and the rest a mix of
# the line's faults, boards whose table is bad, boards that babble (bytes
# that never form a frame) from the start or once they answered the station,
# and boards that never answer. A board the station gave up, or did not take
# up within 5 s, is taken off and the next put in; one still on after 120 s
# is pulled and taken off once the station gives it up.
#
# Every minute it samples the station's resident memory, open descriptors and
# threads (/proc), and at the end it stops the station with SIGINT (Ctrl-C,
# boards in the middle of their upgrade) and checks:
#   - memory within 2 MiB of its value after the first minute;
#   - descriptors and threads flat (never above their value after the first minute);
#   - one whole log line (JSON, ending in a newline) per board the station
#     took up, none lost, none extra, and one PASS or FAIL line for each;
#   - --report totals equal to the boards the station took up and passed;
#   - every board logged as passed holds the flash of a clean run (SHA-256).
# Boards that babble or never answer are never taken up: no line is expected
# for them. It prints the samples as a table and draws them in an SVG file,
# and exits 1 when a goal is missed. The last line:
#   soak: N boards, P passed, L lost, rss +X MiB, fds +F, threads +T
# (N: boards put in; L: boards taken up without their log line; X, F, T: the
# largest rise over the value after the first minute).
#
# Usage: bench/soak.sh [MINUTES] [build directory]   (default: 30, build)
# Environment: SOAK_OUT     folder for soak.svg, the samples and the logs (default: <build>/soak)
#              SOAK_MIX     the boards' kinds and weights (qzdevice --mix)
#              SOAK_SAMPLE  seconds between samples (default 60)
set -euo pipefail
minutes=${1:-30}
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${2:-$root/build}" && pwd)
qzflash=$build/bin/qzflash
qzdevice=$build/bin/qzdevice
for p in "$qzflash" "$qzdevice"; do
  [ -x "$p" ] || { echo "soak: $p not built" >&2; exit 1; }
done
[[ "$minutes" =~ ^[0-9]+$ ]] && [ "$minutes" -ge 1 ] ||
  { echo "soak: MINUTES is a whole number of minutes from 1, not '$minutes'" >&2; exit 2; }
out=${SOAK_OUT:-$build/soak}
mix=${SOAK_MIX:-clean:74,corrupt:4,drop:4,reset-noise:4,latency:4,bad-table:4,babbling:2,late-babbling:2,silent:2}
sample_s=${SOAK_SAMPLE:-60}
slots=4
flash0=$root/samples/flasher/device_flash.bin
code=$root/samples/flasher/user_code.bin
mkdir -p "$out"
rm -f "$out"/slot*.err "$out"/station.* "$out"/samples.tsv "$out"/soak.svg

work=$(mktemp -d)
pids=()
station=
cleanup() {
  [ -n "$station" ] && kill -INT "$station" 2>/dev/null
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# Waits for a qzdevice's link; false when it did not come.
link_up() {
  for _ in $(seq 250); do [ -e "$1" ] && return 0; sleep 0.02; done
  echo "soak: qzdevice did not make $1" >&2
  return 1
}

# The flash a sound board holds after a clean upgrade: its SHA-256.
"$qzdevice" --flash "$flash0" --save "$work/clean.bin" --link "$work/clean" --exit-after-reset --time-limit 60 \
  >/dev/null 2>"$work/clean.err" &
pids+=($!)
link_up "$work/clean"
"$qzflash" -q "$code" "$work/clean" >/dev/null 2>&1 || { echo "soak: the clean upgrade failed" >&2; exit 1; }
wait "${pids[0]}"
pids=()
python3 - "$work/clean.bin" "$code" <<'EOF' || { echo "soak: the clean upgrade did not write the user code" >&2; exit 1; }
import sys
flash, code = open(sys.argv[1], 'rb').read(), open(sys.argv[2], 'rb').read()
sys.exit(0 if flash[0x4000:0x4000 + len(code)] == code else 1)
EOF
clean_sha=$(sha256sum "$work/clean.bin" | cut -d' ' -f1)

# The slots: one qzdevice each, a stream of boards with a seed of its own.
ports=()
for i in $(seq $slots); do
  "$qzdevice" --flash "$flash0" --link "$work/slot$i" --devices 100000 --mix "$mix" --seed "$i" --take-off 5 --longest 120 \
    --agent-recovery re-ask --flash-digest --simulate-line --time-limit $((minutes * 60 + 300)) \
    >/dev/null 2>"$out/slot$i.err" &
  pids+=($!)
  link_up "$work/slot$i"
  ports+=(--port "$work/slot$i")
done
"$qzflash" -q --repeat "${ports[@]}" --log "$out/station.log" "$code" >"$out/station.out" 2>"$out/station.err" &
station=$!
started=$(date +%s.%N)
echo "soak: $minutes min, $slots slots, boards $mix (samples in $out)"

# One figure of the station: the largest of a few reads 50 ms apart, so that a
# port closed for a moment between two boards does not count.
proc_max() {
  local what=$1 best=0 v
  for _ in 1 2 3 4 5; do
    case $what in
      fds) v=$(find "/proc/$station/fd" -mindepth 1 -maxdepth 1 2>/dev/null | wc -l) ;;
      threads) v=$(awk '/^Threads:/ { print $2 }' "/proc/$station/status" 2>/dev/null) ;;
      rss) v=$(awk '/^VmRSS:/ { print $2 }' "/proc/$station/status" 2>/dev/null) ;;
    esac
    [ "${v:-0}" -gt "$best" ] && best=$v
    sleep 0.05
  done
  echo "$best"
}

printf 'minute\trss_kib\tfds\tthreads\tlines\n' > "$out/samples.tsv"
for m in $(seq "$minutes"); do
  sleep "$(awk -v s="$started" -v m="$m" -v each="$sample_s" -v now="$(date +%s.%N)" \
    'BEGIN { d = s + m * each - now; print (d > 0 ? d : 0) }')"
  kill -0 "$station" 2>/dev/null || { echo "soak: the station ended by itself in minute $m" >&2; break; }
  lines=$(wc -l < "$out/station.log" 2>/dev/null || echo 0)
  printf '%s\t%s\t%s\t%s\t%s\n' "$m" "$(proc_max rss)" "$(proc_max fds)" "$(proc_max threads)" "$lines" \
    >> "$out/samples.tsv"
done

# The end of the shift: Ctrl-C to the station, then the boards are taken away.
station_status=0
if kill -INT "$station" 2>/dev/null; then
  for _ in $(seq 600); do kill -0 "$station" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$station" 2>/dev/null; then
    echo "soak: the station did not end within 60 s of SIGINT" >&2
    kill -KILL "$station" 2>/dev/null || true
    touch "$work/hung"
  fi
fi
wait "$station" || station_status=$?
station=
for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
pids=()
"$qzflash" --report --json "$out/station.log" >"$work/report.json" 2>"$work/report.err" || true

[ -e "$work/hung" ] && station_status=hung
python3 - "$out" "$clean_sha" "$slots" "$work/slot" "$station_status" "$work/report.json" "$work/report.err" <<'EOF'
import json, os, re, sys
out, clean_sha, slots, port_base, station_status = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5]
report_path, report_err = sys.argv[6], sys.argv[7]
faults = []

# The boards of each slot, in order, from its qzdevice.
stopped = re.compile(r'^qzdevice: device (\d+) \(([a-z-]+)\) stopped \(([a-z -]+), (engaged|not engaged)\)'
                     r'(?:; flash sha256 ([0-9a-f]{64}))?')
boards, errors = {}, 0
for i in range(1, slots + 1):
    port = f'{port_base}{i}'
    boards[port] = []
    for line in open(f'{out}/slot{i}.err', encoding='utf-8', errors='replace'):
        m = stopped.match(line)
        if m:
            boards[port].append(dict(n=int(m[1]), kind=m[2], end=m[3], engaged=m[4] == 'engaged', sha=m[5]))
        errors += line.startswith('qzdevice: protocol error')

# The log: every line whole JSON ending in a newline.
raw = open(f'{out}/station.log', 'rb').read() if os.path.exists(f'{out}/station.log') else b''
if raw and not raw.endswith(b'\n'):
    faults.append('the log\'s last line is cut')
logged = {port: [] for port in boards}
torn = 0
for text in raw.split(b'\n')[:-1] if raw else []:
    try:
        j = json.loads(text)
        logged.setdefault(j['slot']['port'], []).append(j)
    except (ValueError, KeyError, TypeError):
        torn += 1
if torn:
    faults.append(f'{torn} log lines are not whole records')
board_lines = [l for l in open(f'{out}/station.out', encoding='utf-8', errors='replace')
               if l.startswith(('PASS  ', 'FAIL  '))]

put_in = sum(len(b) for b in boards.values())
taken_up = lost = extra = passed = wrong = 0
kinds = {}
for port, devs in boards.items():
    lines = logged.get(port, [])
    up = [d for d in devs if d['engaged']]
    for d in devs:
        k = kinds.setdefault(d['kind'], dict(boards=0, up=0, passed=0, failed={}))
        k['boards'] += 1
        k['up'] += d['engaged']
    # Ctrl-C may come after the station saw a board's handshake and before
    # the board was checked ready: that board's line (status 130) has no
    # engaged board behind it.
    if len(lines) == len(up) + 1 and lines[-1]['result']['status'] == 130 and devs and not devs[-1]['engaged']:
        lines = lines[:-1]
    taken_up += len(up)
    lost += max(len(up) - len(lines), 0)
    extra += max(len(lines) - len(up), 0)
    for d, j in zip(up, lines):
        status = j['result']['status']
        if status:
            failed = kinds[d['kind']]['failed']
            failed[status] = failed.get(status, 0) + 1
        else:
            kinds[d['kind']]['passed'] += 1
        if j['result']['status'] == 0:
            passed += 1
            if d['end'] != 'reset' or d['sha'] != clean_sha:
                wrong += 1
                faults.append(f'{port} board {d["n"]} ({d["kind"]}) logged as passed, but its flash is '
                              f'{"not the clean one" if d["end"] == "reset" else "from a board that did not reset"}')
if lost:
    faults.append(f'{lost} boards the station took up have no log line')
if extra:
    faults.append(f'{extra} log lines more than boards the station took up')
total_lines = sum(len(v) for v in logged.values())
if len(board_lines) != total_lines:
    faults.append(f'{len(board_lines)} PASS and FAIL lines for {total_lines} log lines')
try:
    report = json.load(open(report_path))
    if report['boards'] != total_lines:
        faults.append(f'--report counts {report["boards"]} boards; the log has {total_lines} lines')
    if report['passes'] != sum(1 for v in logged.values() for j in v if j['result']['status'] == 0):
        faults.append(f'--report counts {report["passes"]} passes; the log holds another number')
    if report.get('skipped_lines', 0):
        faults.append(f'--report skipped {report["skipped_lines"]} lines')
except (ValueError, KeyError, OSError):
    faults.append('--report failed: ' + open(report_err).read().strip())
# The station ends with 130 (a board was cut), 0, or the status of a failed
# board; a signal's status, a log that could not be written, or no end at all
# is a fault.
if station_status == 'hung' or int(station_status) in (73, 74) or int(station_status) > 128 and station_status != '130':
    faults.append(f'the station ended with status {station_status}')

# The samples: a table, and the goals against the first minute's figures.
rows = [l.rstrip('\n').split('\t') for l in open(f'{out}/samples.tsv')][1:]
rows = [[int(v) for v in r] for r in rows]
if not rows:
    faults.append('no sample was taken')
    rows = [[0, 0, 0, 0, 0]]
base = rows[0]
rss_up = (max(r[1] for r in rows) - base[1]) / 1024
rss_down = (base[1] - min(r[1] for r in rows)) / 1024
fds_up = max(r[2] for r in rows) - base[2]
threads_up = max(r[3] for r in rows) - base[3]
if rss_up > 2 or rss_down > 2:
    faults.append(f'memory moved by more than 2 MiB from {base[1] / 1024:.2f} MiB')
if fds_up > 0:
    faults.append(f'descriptors rose by {fds_up}')
if threads_up > 0:
    faults.append(f'threads rose by {threads_up}')

print('minute   rss MiB   fds   threads   log lines')
for r in rows:
    print(f'{r[0]:6d}  {r[1] / 1024:8.2f}  {r[2]:4d}  {r[3]:8d}  {r[4]:10d}')
print('kind            boards  taken up  passed  failed (status: boards)')
for name, k in sorted(kinds.items(), key=lambda kv: -kv[1]['boards']):
    causes = ', '.join(f'{st}: {n}' for st, n in sorted(k['failed'].items()))
    print(f'{name:14}  {k["boards"]:6d}  {k["up"]:8d}  {k["passed"]:6d}  {sum(k["failed"].values()):6d}'
          + (f' ({causes})' if causes else ''))
logged_total = sum(len(v) for v in logged.values())
print(f'taken up by the station {taken_up}, logged {logged_total}, passed {passed}, '
      f'passed with a wrong flash {wrong}; protocol errors seen by the boards {errors}; station status {station_status}')

# The plot: one panel per figure, minutes across; memory against its goal
# (within 2 MiB of the first minute's), the counts from 0.
def panel(y0, title, values, lo, hi, fmt, limits=()):
    w, h, left = 520, 90, 60
    n = len(values)
    xs = [left + (w * i / (n - 1) if n > 1 else w / 2) for i in range(n)]
    y = lambda v: y0 + 20 + h - (min(max(v, lo), hi) - lo) / (hi - lo) * h
    pts = ' '.join(f'{x:.1f},{y(v):.1f}' for x, v in zip(xs, values))
    return (f'<text x="{left}" y="{y0 + 14}" font-weight="bold">{title}</text>'
            f'<rect x="{left}" y="{y0 + 20}" width="{w}" height="{h}" fill="none" stroke="#ccc"/>'
            f'<text x="{left - 6}" y="{y0 + 26}" text-anchor="end">{fmt(hi)}</text>'
            f'<text x="{left - 6}" y="{y0 + 20 + h}" text-anchor="end">{fmt(lo)}</text>'
            + ''.join(f'<line x1="{left}" x2="{left + w}" y1="{y(v):.1f}" y2="{y(v):.1f}" stroke="#c33" '
                      f'stroke-dasharray="4 3"/>' for v in limits)
            + f'<polyline points="{pts}" fill="none" stroke="#1f6fb4" stroke-width="2"/>'
            + ''.join(f'<circle cx="{x:.1f}" cy="{y(v):.1f}" r="2.5" fill="#1f6fb4"/>' for x, v in zip(xs, values)))
minutes = [r[0] for r in rows]
rss = [r[1] / 1024 for r in rows]
count_top = lambda i: max(max(r[i] for r in rows) * 2, 1)
svg = ['<svg xmlns="http://www.w3.org/2000/svg" width="620" height="420" font-family="sans-serif" font-size="11">',
       '<rect width="100%" height="100%" fill="white"/>',
       panel(0, 'resident memory (MiB); dashed: the goal, within 2 MiB of minute 1', rss, rss[0] - 3, rss[0] + 3,
             lambda v: f'{v:.1f}', (rss[0] - 2, rss[0] + 2)),
       panel(130, 'open descriptors', [r[2] for r in rows], 0, count_top(2), lambda v: f'{v:.0f}'),
       panel(260, 'threads', [r[3] for r in rows], 0, count_top(3), lambda v: f'{v:.0f}'),
       f'<text x="60" y="405">minute {minutes[0]}</text>',
       f'<text x="580" y="405" text-anchor="end">minute {minutes[-1]}</text>',
       '</svg>']
open(f'{out}/soak.svg', 'w').write('\n'.join(svg) + '\n')

for f in faults:
    print('soak: goal missed: ' + f)
print(f'soak: {put_in} boards, {passed} passed, {lost} lost, rss +{max(rss_up, 0):.2f} MiB, '
      f'fds +{max(fds_up, 0)}, threads +{max(threads_up, 0)}')
sys.exit(1 if faults else 0)
EOF
