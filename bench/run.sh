#!/usr/bin/env bash
# Measures what the watch cycle costs against one process scan, what the running
# program costs the machine, and what the system guard costs an exec, alone and with an
# ordinary user's own list. Configures and builds a Release build with the benchmarks,
# then prints each figure with its goal beside it and PASS or MISS.
#
#   bench/run.sh            the full run (about 7 minutes after the build)
#   bench/run.sh --quick    fewer rounds and shorter windows: a smoke run (about 2 minutes)
#
# Environment: VIVUVE_BENCH_BUILD_DIR (default build/bench), VIVUVE_BENCH_JOBS (default 2).
# Every process the run starts is ended by its PID when it ends, also on failure or ^C.
set -euo pipefail
src="$(cd "$(dirname "$0")/.." && pwd)"
build="${VIVUVE_BENCH_BUILD_DIR:-$src/build/bench}"
jobs="${VIVUVE_BENCH_JOBS:-2}"

quick=0
if [[ "${1:-}" == "--quick" ]]; then quick=1; fi
if ((quick)); then
  scans=5 cg_scans=2 rounds=10 cycle_rounds=20 cpu_secs=10 gui_cycles=1000 starts=10
  unrelated_starts=500 guard_repeats=500 guard_fresh=100 guard_loops=3
else
  scans=20 cg_scans=5 rounds=40 cycle_rounds=100 cpu_secs=60 gui_cycles=10000 starts=50
  unrelated_starts=2000 guard_repeats=4000 guard_fresh=1000 guard_loops=10
fi

# ---------------------------------------------------------------------------- set-up
for tool in cmake ninja strace valgrind pgrep ps Xvfb trayer xwininfo; do
  if ! command -v "$tool" >/dev/null; then
    "$src/scripts/install-deps.sh" --test
    break
  fi
done
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVIVUVE_BUILD_BENCH=ON \
  -DVIVUVE_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"$jobs" --target vivuve bench_scan bench_sleepers bench_compare \
  bench_cycle bench_gui_cycles bench_latency bench_many bench_triggers bench_guard \
  bench_guard_bus bench_guard_content vivuve-guard >/dev/null
bin="$build/bench"
vivuve="$build/app/vivuve"

work="$(mktemp -d /tmp/vivuve-bench.XXXXXX)"
mkdir -m 700 "$work/run"           # private runtime folder: its own single-instance lock
mkdir "$work/app" "$work/gui" "$work/many"
export XDG_RUNTIME_DIR="$work/run"
export VIVUVE_LOCK_DIR="$work/run"

sleeper_helpers=()                 # bench_sleepers PIDs; each ends its own children by PID
sleeper_groups=0
started=()                         # everything else started here: Xvfb, trayer, vivuve

stop_pid() {  # PID: TERM, then KILL after 3 s; only for our own children
  local pid=$1
  kill -TERM "$pid" 2>/dev/null || return 0
  for _ in $(seq 30); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

stop_sleepers() {
  local pid
  for pid in "${sleeper_helpers[@]}"; do stop_pid "$pid"; done
  sleeper_helpers=()
}

cleanup() {
  local i
  stop_sleepers
  for ((i = ${#started[@]} - 1; i >= 0; i--)); do stop_pid "${started[i]}"; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

proc_count() { find /proc -maxdepth 1 -name '[0-9]*' | wc -l; }

start_sleepers() {  # COUNT: that many more sleeping processes, until stop_sleepers
  local count=$1 file
  ((count > 0)) || return 0
  sleeper_groups=$((sleeper_groups + 1))
  file="$work/sleepers.$sleeper_groups"
  "$bin/bench_sleepers" "$count" "$file" &
  sleeper_helpers+=("$!")
  for _ in $(seq 1200); do
    [[ -f "$file" ]] && return 0
    kill -0 "${sleeper_helpers[-1]}" 2>/dev/null || break
    sleep 0.1
  done
  echo "could not start $count sleeping processes" >&2
  exit 1
}

top_up_to() {  # TOTAL: start sleepers until about TOTAL processes run
  start_sleepers $(($1 - $(proc_count)))
}

report="$work/report.txt"
say() { echo "$@" | tee -a "$report"; }
run() { "$@" 2>&1 | tee -a "$report" || true; }
keep() { local file=$1; shift; "$@" 2>&1 | tee -a "$report" "$file" || true; }  # FILE COMMAND

say "VivuVE benchmarks ($(date -u +%Y-%m-%dT%H:%MZ), $(nproc) cores, kernel $(uname -r)$( ((quick)) && echo ', --quick'))"

# ------------------------------------------------ 1. system calls and instructions
say ""
say "1. The scan (GetProcessList) per process"

# Counts the scan's system calls in an strace log of SCANS snapshots: every call on a
# /proc file is named by its path (-y), so calls are told apart by what they touch.
# Processes whose kernel name is cut at 15 bytes and that have a command line to take the
# whole name from (kernel threads have none).
count_cut_names() {
  local n=0 d comm
  for d in /proc/[0-9]*; do
    comm=$(LC_ALL=C cat "$d/comm" 2>/dev/null) || continue
    if ((${#comm} == 15)) && [[ -n $(tr -d '\0' <"$d/cmdline" 2>/dev/null | head -c1) ]]; then
      n=$((n + 1))
    fi
  done
  echo "$n"
}

strace_scan() {  # LABEL
  local log="$work/strace.log" cut
  cut=$(LC_ALL=C count_cut_names)
  strace -f -y -o "$log" "$bin/bench_scan" "$scans" >/dev/null
  awk -v scans="$scans" -v label="$1" -v cut="$cut" '
    /^[0-9]+ +(\+\+\+|---)/ { next }
    /\/cmdline/ { cmd++; if ($0 ~ /openat\(/) cmdOpen++; next }
    /readlinkat\(.*"[0-9]+\/exe"/ { exe++; next }
    /\/[0-9]+\/stat[">]/ { stat++; if ($0 ~ /openat\(/) statOpen++; next }
    /<\/proc>/ { dir++; next }
    END {
      perProc = stat / statOpen
      # Extra calls for each process with a cut name, in each scan: its whole name is
      # read once (open, read, close) and kept for its life.
      extra = cut ? cmd / (cut * scans) : 0
      printf "    %s: %d processes, %d scans (strace -f -y)\n", label, statOpen / scans, scans
      printf "      per process: %.2f calls (openat, read, close of PID/stat)   goal <= 3  %s\n",
             perProc, perProc <= 3.005 ? "PASS" : "MISS"
      printf "      per scan: %.1f calls on /proc itself (openat, getdents64, close)\n", dir / scans
      printf "      15-byte names made whole from argv[0]: %d processes, %d reads of PID/cmdline in %d scans: %.2f extra calls per such process and scan   goal <= +1  %s\n",
             cut, cmdOpen, scans, extra, extra <= 1.005 ? "PASS" : "MISS"
      # The executable file name is read once per process (one readlinkat of PID/exe)
      # and kept for the life of the program it runs: at most one call the first time a
      # process is seen, none in later scans.
      seen = statOpen / scans
      printf "      file names from PID/exe: %d reads in %d scans of %d processes: %.2f calls per process the first time it is seen   goal <= 1  %s\n",
             exe, scans, seen, exe / seen, exe / seen <= 1.005 ? "PASS" : "MISS"
      printf "        %.3f calls per process and scan\n", exe / statOpen
      printf "      all in all: %.3f calls per process\n", (stat + cmd + dir + exe) / statOpen
      # The slope below is that of the calls every scan makes; the file name reads of
      # processes seen for the first time have their own goal above.
      printf "STRACE %d %d\n", statOpen, stat + cmd + dir
    }' "$log"
}

callgrind_scan() {  # prints "ENTRIES INSTRUCTIONS" of the GetProcessList calls alone
  local out="$work/callgrind.out" entries
  entries=$(valgrind --tool=callgrind --toggle-collect='*GetProcessList*' \
    --callgrind-out-file="$out" "$bin/bench_scan" "$cg_scans" --report 2>/dev/null |
    sed -n 's/^entries=\([0-9]*\).*/\1/p')
  echo "$entries $(awk '/^summary:/ { print $2 }' "$out")"
}

p0=$(proc_count)
strace_scan "current count" >"$work/s1"
read -r cg_e1 cg_i1 < <(callgrind_scan)
start_sleepers 1000
strace_scan "with 1000 sleeping processes more" >"$work/s2"
read -r cg_e2 cg_i2 < <(callgrind_scan)
stop_sleepers
grep -v '^STRACE' "$work/s1" | tee -a "$report"
grep -v '^STRACE' "$work/s2" | tee -a "$report"
read -r _ n1 c1 < <(grep '^STRACE' "$work/s1")
read -r _ n2 c2 < <(grep '^STRACE' "$work/s2")
awk -v n1="$n1" -v c1="$c1" -v n2="$n2" -v c2="$c2" 'BEGIN {
  s = (c2 - c1) / (n2 - n1)
  printf "    per added process (slope, without the first reads of file names): %.3f calls   goal <= 3  %s\n", s, s <= 3.005 ? "PASS" : "MISS" }' |
  tee -a "$report"
awk -v e1="$cg_e1" -v i1="$cg_i1" -v e2="$cg_e2" -v i2="$cg_i2" -v scans="$cg_scans" 'BEGIN {
  printf "    user instructions (callgrind, inside GetProcessList, %d scans): %.0f per process at %d, %.0f at %d\n",
         scans, i1 / e1, e1 / scans, i2 / e2, e2 / scans
  s = (i2 - i1) / (e2 - e1)
  printf "    user instructions per added process (slope): %.0f   goal <= 6000  %s\n", s, s <= 6000 ? "PASS" : "MISS" }' |
  tee -a "$report"

# ------------------------------------------------------ 2. against pgrep and ps
say ""
say "2. One scan as a whole command against pgrep and ps (CPU time of each command from"
say "   wait4, wall time beside it; the scan program links its C++ runtime statically so"
say "   that its start-up is like theirs; 'start-up' runs do the same start without the work)"
compare() {  # GOAL (0: for reference only)
  run "$bin/bench_compare" "$rounds" "$1" \
    "scan" "$bin/bench_scan" %% "$bin/bench_scan" 0 :: \
    "pgrep -x NAME" pgrep -x vvb-no-such-program %% pgrep --version :: \
    "ps -e -o pid=,comm=" ps -e -o pid=,comm= %% ps --version
}
say "  at the current count ($(proc_count) processes), for reference:"
compare 0
top_up_to 300
say "  at ~300 processes ($(proc_count) processes):"
compare 0.35
stop_sleepers
start_sleepers 3000
say "  with 3000 sleeping processes more ($(proc_count) processes):"
compare 0.35

# ------------------------------------------------------ 3. the cycle against one scan
say ""
say "3. CPU of one watch cycle (KillPass::Run, k blacklist entries matching nothing) against"
say "   one bare GetProcessList, alternately, on the thread's CPU clock"
say "  at ~3000 processes ($(proc_count)):"
run "$bin/bench_cycle" "$cycle_rounds" 1.2
stop_sleepers
top_up_to 300
say "  at ~300 processes ($(proc_count)):"
run "$bin/bench_cycle" "$((cycle_rounds * 3))" 1.2

# ---------------------------------------------------- 4. many processes of one name
say ""
say "4. 500 processes of one blacklisted name among ~3000 (bench_many: the program's watcher"
say "   without a window, ticking once a second; the longest stall of its event loop from a"
say "   5 ms probe timer)"
stop_sleepers
top_up_to 2500
say "  at $(proc_count) processes before the 500 start:"
(cd "$work/many" && "$bin/bench_many" 500 "vvbm$$" 10 2>&1) |
  tee -a "$report" || true
stop_sleepers
top_up_to 300

# ------------------------------------------------------------ 5. the running program
say ""
say "5. The running program (Release vivuve, private Xvfb with the trayer tray host,"
say "   50-entry blacklist.lst, ~300 processes)"

sleeper_name="vvbs$$"
x11_name="vvbx$$"
cp /bin/sleep "$work/app/$sleeper_name"
cp "$bin/bench_triggers" "$work/app/$x11_name"
{
  for i in $(seq 1 48); do printf 'vvb-no-such-program-%d.exe\r\n' "$i"; done
  printf '%s\r\n' "$sleeper_name" "$x11_name"
} >"$work/app/blacklist.lst"
cp "$work/app/blacklist.lst" "$work/gui/"

exec 3>"$work/display"
Xvfb -displayfd 3 -noreset -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
started+=("$!")
exec 3>&-
for _ in $(seq 100); do [[ -s "$work/display" ]] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$work/display")"
trayer --edge bottom --align right --widthtype pixel --width 120 --height 24 >/dev/null 2>&1 &
started+=("$!")
sleep 2  # the tray host claims the notification area

map_state() {  # the main window's map state on the private display
  local id
  id=$(xwininfo -root -tree 2>/dev/null | awk '/"VivuVE ver/ { print $1; exit }')
  [[ -n "$id" ]] || { echo "never mapped"; return; }
  xwininfo -id "$id" | awk -F': ' '/Map State/ { print $2 }'
}

vivuve_pid=""
start_vivuve() {  # [/H]
  (cd "$work/app" && QT_QPA_PLATFORM=xcb exec "$vivuve" "$@" >"$work/vivuve.log" 2>&1) &
  vivuve_pid=$!
  started+=("$vivuve_pid")
  sleep 5  # the first cycle comes after 2 s; the first showing loads the blacklist
  if ! kill -0 "$vivuve_pid" 2>/dev/null; then
    echo "vivuve ended at once:" >&2
    cat "$work/vivuve.log" >&2
    exit 1
  fi
}

cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }

measure_vivuve() {  # LABEL
  local t0 t1 rss hz
  hz=$(getconf CLK_TCK)
  t0=$(cpu_ticks "$vivuve_pid")
  sleep "$cpu_secs"
  t1=$(cpu_ticks "$vivuve_pid")
  rss=$(awk '/^VmRSS/ { print $2 }' "/proc/$vivuve_pid/status")
  awk -v label="$1" -v d=$((t1 - t0)) -v hz="$hz" -v s="$cpu_secs" -v rss="$rss" \
    -v procs="$(proc_count)" -v map="$(map_state)" -v load="$(cut -d' ' -f1 /proc/loadavg)" 'BEGIN {
      share = 100 * d / hz / s
      printf "  %s (window %s, %d processes, load average %s): CPU %.2f %% of one core over %d s, VmRSS %.1f MiB   goal < 1 %%  %s\n",
             label, map, procs, load, share, s, rss / 1024, share < 1 ? "PASS" : "MISS" }' | tee -a "$report"
}

start_vivuve /H
measure_vivuve "started hidden (/H)"
stop_pid "$vivuve_pid"
start_vivuve
measure_vivuve "started shown"

say "  memory over many cycles (bench_gui_cycles: the real main window, offscreen,"
say "  TimerCheckProcTimer() called $gui_cycles times in a row):"
(cd "$work/gui" && QT_QPA_PLATFORM=offscreen "$bin/bench_gui_cycles" "$gui_cycles" 1024 \
  >"$work/gui.txt" 2>/dev/null) || true
grep -v '^CYCLE_WALL_MS=' "$work/gui.txt" | tee -a "$report"
cycle_ms=$(sed -n 's/^CYCLE_WALL_MS=//p' "$work/gui.txt")
cycle_ms=${cycle_ms:-0}

# ------------------------------------------------------- 6. time to termination
say ""
say "6. From the start of a blacklisted program ($sleeper_name, a copy of sleep) to its end,"
say "   under the running program started shown; starts at random moments of the tick."
say "   The start triggers end it between the ticks where they see the start."

# CPU time (ns) the program has used, summed over its threads (the start triggers read
# on a thread of their own); finer than the clock ticks of /proc/PID/stat.
cpu_ns() { cat "/proc/$1"/task/*/schedstat 2>/dev/null | awk '{ sum += $1 } END { print sum + 0 }'; }

start_cost() {  # [--reference] PID [COMMAND PREFIX]: CPU of PID per start of an unlisted program
  local pid c0 c1 c2 c3 wall idle_secs=5 reference=0
  if [[ $1 == --reference ]]; then reference=1; shift; fi
  pid=$1
  shift
  c0=$(cpu_ns "$pid")
  sleep "$idle_secs"
  c1=$(cpu_ns "$pid")
  c2=$(cpu_ns "$pid")
  wall=$("$@" "$bin/bench_triggers" starts "$unrelated_starts")
  c3=$(cpu_ns "$pid")
  awk -v idle=$((c1 - c0)) -v busy=$((c3 - c2)) -v wall="$wall" -v s="$idle_secs" \
    -v n="$unrelated_starts" -v reference="$reference" -v keep="$work/start-cost" 'BEGIN {
      per = (busy - idle / s * wall) / n / 1000
      printf "%.3f\n", per > keep
      printf "    %.1f us per start (%.1f ms CPU over %.1f s of %d starts; %.2f ms/s when idle)",
             per, busy / 1e6, wall, n, idle / s / 1e6
      if (reference) printf "   (for reference)\n"
      else printf "   goal <= 20 us  %s\n", per <= 20 ? "PASS" : "MISS" }' | tee -a "$report"
}

if ((EUID != 0)); then
  say "   (not run as root: the connector cannot be had, a. to c. measure the folder watches)"
fi
say "  a. as root: the process events connector; from a folder no watch covers"
run "$bin/bench_latency" "$work/app/$sleeper_name" "$starts" 100 2
say "     (goals: median <= 2 ms, maximum <= 100 ms)"
say "  b. as root: a blacklisted X11 program ($x11_name) that maps a window at once"
run "$bin/bench_triggers" windows "$work/app/$x11_name" "$starts"
say "  c. as root: the program's CPU per start of an unlisted program (/usr/bin/true)"
start_cost "$vivuve_pid"
c_cost=$(cat "$work/start-cost")
if ((EUID == 0)); then
  say "  d. as root, while nobody renames a process of its own in a loop (a flood of"
  say "     name-change events): the time to termination, and the program's CPU meanwhile"
  flood_out="$work/flood.txt"
  setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=-all \
    "$bin/bench_triggers" rename-flood >"$flood_out" &
  flood_pid=$!
  sleep 1
  c0=$(cpu_ns "$vivuve_pid")
  t0=$(date +%s%N)
  run "$bin/bench_latency" "$work/app/$sleeper_name" "$starts" 100 2
  c1=$(cpu_ns "$vivuve_pid")
  t1=$(date +%s%N)
  kill -TERM "$flood_pid" 2>/dev/null || true
  wait "$flood_pid" 2>/dev/null || true
  awk -v cpu=$((c1 - c0)) -v wall=$((t1 - t0)) -v renames="$(cat "$flood_out")" 'BEGIN {
      share = 100 * cpu / wall
      printf "     (goals as a.) program CPU %.0f %% of a core over %.1f s; %.0f renames a second   goal <= 25 %%  %s\n",
             share, wall / 1e9, renames / (wall / 1e9 + 1), share <= 25 ? "PASS" : "MISS" }' |
    tee -a "$report"
fi
stop_pid "$vivuve_pid"

# An ordinary user: nobody, without capabilities. Its own folders, runtime folder and
# copy of the blacklist; the watched folder is on its PATH.
if ((EUID == 0)); then
  as_user() { setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=-all "$@"; }
else
  as_user() { "$@"; }  # already an ordinary user
fi
exec_as_user() {
  if ((EUID == 0)); then
    exec setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=-all "$@"
  fi
  exec "$@"
}
user="$work/user"
mkdir -p "$user/watched" "$user/unwatched" "$user/run"
cp /bin/sleep "$user/watched/$sleeper_name"
cp /bin/sleep "$user/unwatched/$sleeper_name"
cp "$bin/bench_triggers" "$user/watched/$x11_name"
cp "$work/app/blacklist.lst" "$user/"
chmod 755 "$work"
if ((EUID == 0)); then chown -R 65534:65534 "$user"; fi
chmod 700 "$user/run"
(cd "$user" && XDG_RUNTIME_DIR="$user/run" VIVUVE_LOCK_DIR="$user/run" HOME="$user" PATH="$user/watched:$PATH" \
  QT_QPA_PLATFORM=xcb exec_as_user "$vivuve" >"$work/vivuve-user.log" 2>&1) &
vivuve_pid=$!
started+=("$vivuve_pid")
sleep 5
if ! kill -0 "$vivuve_pid" 2>/dev/null; then
  echo "vivuve (nobody) ended at once:" >&2
  cat "$work/vivuve-user.log" >&2
  exit 1
fi

say "  d. as an ordinary user (nobody): folder watches; from a folder on the program's PATH"
keep "$work/6d.txt" as_user "$bin/bench_latency" "$user/watched/$sleeper_name" "$starts" 100 10
say "     (goals: median <= 10 ms, maximum <= 100 ms)"
say "  e. as nobody: the X11 program from the watched folder"
keep "$work/6e.txt" as_user "$bin/bench_triggers" windows "$user/watched/$x11_name" "$starts"
say "  f. as nobody: the program's CPU per start of an unlisted program from /usr/bin (watched)"
start_cost "$vivuve_pid" as_user
f_cost=$(cat "$work/start-cost")
say "     the least a wakeup costs here: a bare poll loop on an inotify watch of /usr/bin"
(exec_as_user "$bin/bench_triggers" bare-watch /usr/bin) &
bare_pid=$!
started+=("$bare_pid")
sleep 1
start_cost --reference "$bare_pid" as_user
stop_pid "$bare_pid"
awk -v c="$c_cost" -v f="$f_cost" -v b="$(cat "$work/start-cost")" 'BEGIN {
  if (b <= 0) b = 1e-9
  printf "     c and f against that bare wakeup: %.2f x / %.2f x   goal <= 2 x  %s\n",
         c / b, f / b, (c <= 2 * b && f <= 2 * b) ? "PASS" : "MISS" }' | tee -a "$report"
say "  g. as nobody: from a new folder for each start, which no watch covers: the tick alone;"
say "     one cycle's time taken as $cycle_ms ms (median of section 5's cycles)"
# The median of n lifetimes spread evenly over a tick strays by about 500 ms / sqrt(n):
# twice that is allowed above half a tick.
read -r max_goal median_goal spread < <(awk -v c="$cycle_ms" -v n="$starts" 'BEGIN {
  s = 2 * 500 / sqrt(n); printf "%.0f %.0f %.0f\n", 1000 + c, 500 + c + s, s }')
keep "$work/6g.txt" as_user "$bin/bench_latency" "$user/unwatched/$sleeper_name" "$starts" \
  "$max_goal" "$median_goal" fresh
say "     (median goal: half a tick and one cycle, plus $spread ms for the spread of a median"
say "      of $starts samples)"
stop_pid "$vivuve_pid"
stop_sleepers

# ------------------------------------------------------------- 7. the system guard
say ""
say "7. The system guard (vivuve-guard, fanotify permission events) on a private tmpfs in a"
say "   mount namespace of bench_guard's own, the only file system it marks; bench_guard"
say "   starts and stops the guard itself, which also dies with it"
mkdir -m 755 "$work/guard"  # the tmpfs is mounted over it, in that namespace alone
chmod 755 "$work"           # nobody runs the programs on it
run "$bin/bench_guard" "$build/guard/vivuve-guard" "$work/guard" "$guard_repeats" \
  "$guard_fresh" 1000
say "  with 100 rules by content (bench_guard_content: the same set-up, the guard with names"
say "  only and with the rules in turn)"
mkdir -m 755 "$work/guard-content"
run "$bin/bench_guard_content" "$build/guard/vivuve-guard" "$work/guard-content" 100 \
  "$guard_repeats" 1000
say "  with an ordinary user's own list from the bus (bench_guard_bus: the guard with --bus on"
say "  a private dbus-daemon configured like the system bus, in a mount namespace and on a"
say "  private tmpfs of its own; a client as nobody replaces nobody's list in a loop):"
mkdir -m 755 "$work/guard-bus"
run "$bin/bench_guard_bus" calls "$build/guard/vivuve-guard" "$work/guard-bus" 1000 \
  "$guard_loops" "$guard_fresh"
say "  with an ordinary user storming the bus (bench_guard_bus storm: the same set-up; nobody"
say "  replaces full lists on 8 connections and hands over sockets whose close() lingers):"
mkdir -m 755 "$work/guard-storm"
run "$bin/bench_guard_bus" storm "$build/guard/vivuve-guard" "$work/guard-storm" "$guard_fresh"

# ------------------------------------------- 8. an ordinary user's own list with the guard
say ""
say "8. An ordinary user's own list with the guard: the tray program (Release vivuve) run by"
say "   nobody on the private display, DBUS_SYSTEM_BUS_ADDRESS on a private dbus-daemon where"
say "   the guard owns its name (--bus), its blacklist.lst as in section 5; bench_guard_bus"
say "   starts the bus, the guard and the tray program in a mount namespace of its own, where"
say "   a private tmpfs is all the guard marks, and ends them"
mkdir -m 755 "$work/guard-tray"
"$bin/bench_guard_bus" tray "$build/guard/vivuve-guard" "$vivuve" "$bin/bench_triggers" \
  "$work/guard-tray" "$starts" "$sleeper_name" "$x11_name" >"$work/8.txt" 2>&1 || true
{ grep -v '^TRAY_GUARD ' "$work/8.txt" || true; } | tee -a "$report"
# Beside the tray program alone as nobody: 6d (a watched folder), 6e, 6g (no watch).
figure() { awk -v key="$2" '$1 == key { print $2; exit }' "$1" 2>/dev/null || true; }
if read -r _ ran _ median max mapped < <(grep '^TRAY_GUARD ' "$work/8.txt" | tr '=' ' ' |
  awk '{ print $1, $3, $5, $7, $9, $11 }'); then
  d_median=$(figure "$work/6d.txt" median) d_max=$(figure "$work/6d.txt" maximum)
  g_median=$(figure "$work/6g.txt" median) g_max=$(figure "$work/6g.txt" maximum)
  e_mapped=$(sed -n 's/.*window mapped in \([0-9]*\).*/\1/p' "$work/6e.txt" 2>/dev/null || true)
  say "  beside the tray program alone as nobody (6d, 6e, 6g):"
  say "    a listed start ran in $ran of $starts here, refused $median us after its execve (median;"
  say "      $max us at most); alone it ran until its end ${d_median:-?} ms after the start (median; ${d_max:-?} ms"
  say "      at most) from a watched folder (6d), ${g_median:-?} ms (${g_max:-?} ms) from a folder no watch covers (6g)"
  say "    the X11 program's window was mapped in $mapped of $starts here, alone in ${e_mapped:-?} of $starts (6e)"
fi

say ""
pass=$(grep -c 'PASS$' "$report" || true)
miss=$(grep -c 'MISS$' "$report" || true)
say "Summary: $pass PASS, $miss MISS"
cp "$report" "$build/bench-report.txt"
echo "(report saved to $build/bench-report.txt)"
