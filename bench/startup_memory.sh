#!/usr/bin/env bash
# Time from process start to the first page load, and the proportional memory
# (PSS) of the process with its web-engine processes once the page shows:
# the launcher beside a bare WebKitGTK window showing a static page, in one run.
# Usage: bench/startup_memory.sh [build-dir]   (runs itself under Xvfb and a
# private session bus when no display is set)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
if [ -z "${ZOQ_BENCH_INNER:-}" ]; then
  exec env ZOQ_BENCH_INNER=1 timeout 300 xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- "$0" "$build"
fi
launcher=$build/apps/desktop/zoq-launcher
bare=$build/bench/bare_webview_window
mkdir -p "$build/bench"
# shellcheck disable=SC2046
c++ -O2 -std=c++20 -o "$bare" "$root/bench/desktop/bare_webview_window.cpp" $(pkg-config --cflags --libs webkit2gtk-4.1 gtk+-3.0)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# PSS in KiB of a process and every descendant.
pss_tree() {
  local total=0 pid queue=("$1")
  while ((${#queue[@]})); do
    pid=${queue[0]}; queue=("${queue[@]:1}")
    local kb
    kb=$(awk '/^Pss:/ {print $2}' "/proc/$pid/smaps_rollup" 2>/dev/null || echo 0)
    total=$((total + ${kb:-0}))
    for child in $(cat /proc/"$pid"/task/*/children 2>/dev/null); do queue+=("$child"); done
  done
  echo "$total"
}

wait_for() {  # file-or-directory pattern
  for _ in $(seq 1 600); do
    grep -rqs "$2" "$1" && return 0
    sleep 0.05
  done
  echo "timed out waiting for '$2' in $1" >&2
  return 1
}

runs=${ZOQ_BENCH_RUNS:-3}
for i in $(seq 1 "$runs"); do
  home=$work/home$i
  XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config XDG_CACHE_HOME=$home/cache ZOQ_LOG=zoq_launcher=debug \
    "$launcher" >/dev/null 2>&1 &
  pid=$!
  wait_for "$home/data/zoq-launcher/logs" "main window page loaded" || { kill $pid; exit 1; }
  sleep 2
  l_us=$(grep -rho 'main window page loaded.*elapsed_us=[0-9]*' "$home/data/zoq-launcher/logs" | grep -o '[0-9]*$')
  l_pss=$(pss_tree $pid)
  kill -TERM $pid; wait $pid || true

  "$bare" >"$work/bare$i.out" 2>/dev/null &
  pid=$!
  wait_for "$work/bare$i.out" "page loaded" || { kill $pid; exit 1; }
  sleep 2
  b_us=$(grep -o '[0-9]*$' "$work/bare$i.out" | head -1)
  b_pss=$(pss_tree $pid)
  kill -TERM $pid; wait $pid 2>/dev/null || true

  awk -v r="$i" -v lu="$l_us" -v bu="$b_us" -v lp="$l_pss" -v bp="$b_pss" 'BEGIN {
    printf "run %d: first page load launcher %.1f ms, bare %.1f ms (x%.2f); PSS launcher %d KiB, bare %d KiB (x%.2f)\n",
      r, lu / 1000, bu / 1000, lu / bu, lp, bp, lp / bp }'
done
