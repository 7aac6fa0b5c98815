# Shared by the benchmarks (source it): side-by-side timing with hyperfine.
#
# The commands of a comparison take turns in rounds (ROUNDS rounds, each of
# RUNS/ROUNDS runs of every command), so that a change in the machine's load
# during the benchmark falls on all of them alike; ratios are of the medians
# of all runs.
#
#   bench_round <name> <prepare> <output> <command>
#       One round of <command> (run directly, no shell). <prepare> runs untimed
#       before every run ("" for nothing); <output> is where standard output
#       goes: "null" or a file, created afresh for every run.
#   bench_median <name>
#       Median of all runs of <name> so far, in seconds.
#   bench_ratio <a> <b>
#       Median of <a> over median of <b>.
#   bench_faults <command...>
#       Page faults (minor + major, from getrusage through /usr/bin/time) of
#       one run of <command>, its output discarded: on virtual machines a
#       fault costs microseconds, so a fault-bound slowdown shows here.
#
# BENCH_ANY_STATUS=1 accepts a non-zero exit status (cmp and diff exit 1 on a difference).

BENCH_ROUNDS=${ROUNDS:-5}
bench_per_round() { echo $(( (${RUNS:-25} + BENCH_ROUNDS - 1) / BENCH_ROUNDS )); }
BENCH_TIMES=$(mktemp -d)

bench_round() {
  local name=$1 prepare=$2 output=$3 command=$4
  local args=(--style none -N --runs "$(bench_per_round)" --export-json "$BENCH_TIMES/round.json")
  [ -n "$prepare" ] && args+=(--prepare "$prepare")
  [ "${BENCH_ANY_STATUS:-0}" = 1 ] && args+=(--ignore-failure)
  [ "$output" = null ] || output=$(realpath -m "$output")
  hyperfine "${args[@]}" --output="$output" -n "$name" "$command" >/dev/null 2>"$BENCH_TIMES/err" ||
    { echo "benchmark of '$command' failed:" >&2; cat "$BENCH_TIMES/err" >&2; return 1; }
  python3 -c 'import json, sys; print("\n".join(str(t) for t in json.load(open(sys.argv[1]))["results"][0]["times"]))' \
    "$BENCH_TIMES/round.json" >> "$BENCH_TIMES/$name.times"
}

bench_median() {
  python3 -c 'import statistics, sys; print(statistics.median(float(l) for l in open(sys.argv[1])))' \
    "$BENCH_TIMES/$1.times"
}

bench_ratio() {
  awk -v a="$(bench_median "$1")" -v b="$(bench_median "$2")" 'BEGIN { printf "%.2f", a / b }'
}

bench_faults() {
  /usr/bin/time -f "%R %F" -o "$BENCH_TIMES/faults" "$@" >/dev/null 2>&1 || true
  tail -n 1 "$BENCH_TIMES/faults" | awk '{ print $1 + $2 }'
}

bench_cleanup() { rm -rf "$BENCH_TIMES"; }
