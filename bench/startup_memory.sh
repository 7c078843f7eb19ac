#!/usr/bin/env bash
# Time from process start to the first page load, and the memory of the
# process with its web-engine processes once the page shows: the launcher,
# showing the front end it embeds, beside a bare WebKitGTK window showing a
# static page, in one run. Memory is given as PSS (proportional: shared pages
# divided among their users, so it moves with what else runs on the machine)
# and as private memory (USS: pages no other process shares), the steadier
# figure on a shared machine. Goal: the launcher at most 1.2 times the bare window.
# Usage: bench/startup_memory.sh [build-dir]   (runs itself under Xvfb and a
# private session bus when no display is set)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
if [ -z "${ZOQ_BENCH_INNER:-}" ]; then
  exec env ZOQ_BENCH_INNER=1 timeout 300 xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- "$0" "$build"
fi
launcher=$build/apps/desktop/zoq-launcher
# The figure is about the shipped page: a build that embeds the stand-in page
# would measure something else.
if ! grep -qx 'ZOQ_EMBED_PAGE:BOOL=ON' "$build/CMakeCache.txt" || [ ! -f "$build/apps/desktop/web-dist/index.html" ]; then
  echo "startup_memory: $build does not embed the front end (configure with ZOQ_EMBED_PAGE=ON and build)" >&2
  exit 1
fi
bare=$build/bench/bare_webview_window
mkdir -p "$build/bench"
# shellcheck disable=SC2046
c++ -O2 -std=c++20 -o "$bare" "$root/bench/desktop/bare_webview_window.cpp" $(pkg-config --cflags --libs webkit2gtk-4.1 gtk+-3.0)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# PSS and private memory (USS) in KiB of a process and every descendant: "pss uss".
memory_tree() {
  local pss=0 uss=0 pid queue=("$1")
  while ((${#queue[@]})); do
    pid=${queue[0]}; queue=("${queue[@]:1}")
    local kb
    read -r -a kb < <(awk '/^Pss:/ {p = $2} /^Private_(Clean|Dirty):/ {u += $2} END {print p + 0, u + 0}' \
                        "/proc/$pid/smaps_rollup" 2>/dev/null || echo 0 0)
    pss=$((pss + ${kb[0]:-0})); uss=$((uss + ${kb[1]:-0}))
    for child in $(cat /proc/"$pid"/task/*/children 2>/dev/null); do queue+=("$child"); done
  done
  echo "$pss $uss"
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
# Seconds between the first page load and the sample: the page's script is
# still compiling and drawing during the first seconds, which the figure of
# a started window should not catch half-way.
settle=${ZOQ_BENCH_SETTLE:-5}
for i in $(seq 1 "$runs"); do
  home=$work/home$i
  XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config XDG_CACHE_HOME=$home/cache ZOQ_LOG=zoq_launcher=debug \
    "$launcher" >/dev/null 2>&1 &
  pid=$!
  wait_for "$home/data/zoq-launcher/logs" "main window page loaded" || { kill $pid; exit 1; }
  sleep "$settle"
  l_us=$(grep -rho 'main window page loaded.*elapsed_us=[0-9]*' "$home/data/zoq-launcher/logs" | grep -o '[0-9]*$')
  read -r l_pss l_uss < <(memory_tree $pid)
  kill -TERM $pid; wait $pid || true

  "$bare" >"$work/bare$i.out" 2>/dev/null &
  pid=$!
  wait_for "$work/bare$i.out" "page loaded" || { kill $pid; exit 1; }
  sleep "$settle"
  b_us=$(grep -o '[0-9]*$' "$work/bare$i.out" | head -1)
  read -r b_pss b_uss < <(memory_tree $pid)
  kill -TERM $pid; wait $pid 2>/dev/null || true

  awk -v r="$i" -v lu="$l_us" -v bu="$b_us" -v lp="$l_pss" -v bp="$b_pss" -v lq="$l_uss" -v bq="$b_uss" 'BEGIN {
    printf "run %d: first page load launcher %.1f ms, bare %.1f ms (x%.2f); PSS launcher %d KiB, bare %d KiB (x%.2f); private launcher %d KiB, bare %d KiB (x%.2f)\n",
      r, lu / 1000, bu / 1000, lu / bu, lp, bp, lp / bp, lq, bq, lq / bq }'
done
