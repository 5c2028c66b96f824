#!/bin/bash
# The designer's loop on the command line: kestrin watch on a copy of e1m1 while the level is saved
# the way an editor saves it (a temporary file renamed over the level), each time with one brush moved.
#
#   bench/watch-loop.sh [BUILD_DIR] [RUNS] [LEVEL.map]
#
# Prints, over RUNS saves (default 20): the median time from the save to the compiled file (the line
# kestrin watch prints once the output is in place), and the median of the compile's own time from that
# line, with the core count. Then two checks: 100 saves 50 ms apart end with the last one compiled
# (byte-identical to a kestrin compile of it), and the CPU a watching process uses over 10 s idle.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
runs=${2:-20}
level=${3:-$here/../shared/maps/id1/e1m1.map}
kestrin=$build/kestrin
[ -x "$kestrin" ] || { echo "no $kestrin: build first" >&2; exit 1; }
[ -f "$level" ] || { echo "no level $level" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$level" "$work/level.map"

python3 - "$kestrin" "$work" "$runs" <<'PY'
import os, re, select, statistics, subprocess, sys, time

kestrin, work, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
level = os.path.join(work, "level.map")
output = os.path.join(work, "level.bwf")
original = open(level).read()

# The first brush of the worldspawn, found by its opening brace at the start of a line after the
# entity's: moving it moves the three points of each of its planes.
lines = original.split("\n")
first = next(i for i, line in enumerate(lines) if line.strip() == "{" and i > 0)
last = next(i for i in range(first + 1, len(lines)) if lines[i].strip() == "}")
point = re.compile(r"\(\s*(-?[\d.]+)\s+(-?[\d.]+)\s+(-?[\d.]+)\s*\)")

def moved(dx):
    out = list(lines)
    for i in range(first + 1, last):
        out[i] = point.sub(lambda m: "( %g %s %s )" % (float(m.group(1)) + dx, m.group(2), m.group(3)), out[i])
    return "\n".join(out)

def save(text):
    temporary = level + ".saving"
    with open(temporary, "w") as f:
        f.write(text)
    os.rename(temporary, level)

def save_in_place(text):
    with open(level, "w") as f:
        f.write(text)

watch = subprocess.Popen([kestrin, "watch", level, "-o", output], stdout=subprocess.PIPE, bufsize=0)

def next_line(timeout=None):
    """The watch's next line, or None when none comes within timeout seconds."""
    if timeout is not None and not select.select([watch.stdout], [], [], timeout)[0]:
        return None
    line = watch.stdout.readline()
    if not line:
        sys.exit("kestrin watch ended")
    return line.decode().rstrip("\n")

def compile_seconds(line):
    m = re.search(r"Wrote '.*' in ([\d.]+) s", line)
    if not m:
        sys.exit("not a compiled line: " + line)
    return float(m.group(1))

next_line()  # the first compile
loop, own = [], []
for i in range(runs):
    save(moved(16 if i % 2 == 0 else 0))
    saved = time.monotonic()
    line = next_line()
    loop.append(time.monotonic() - saved)
    own.append(compile_seconds(line))
m_loop, m_own = statistics.median(loop), statistics.median(own)
m_over = statistics.median([a - b for a, b in zip(loop, own)])
print("cores: %d (kestrin watch uses all of them)" % os.cpu_count())
print("save -> compiled file, median of %d: %.3f s (min %.3f, max %.3f)" % (runs, m_loop, min(loop), max(loop)))
print("the compile's own time, median:    %.3f s" % m_own)
print("save -> compiled beyond the compile, median: %.3f s (goal: at most 0.15 s)" % m_over)

# 100 saves 50 ms apart, each different, renamed over and written in place by turns: the last one must
# end compiled, and no compile may see a half-written file (it would fail to load). The reference is
# what kestrin compile makes of the last text; the watch's lines are read until its output is that, or
# until 10 s pass without a line.
final = moved(8 * (99 % 7))
reference = os.path.join(work, "reference.map")
with open(reference, "w") as f:
    f.write(final)
subprocess.run([kestrin, "compile", reference, "-o", os.path.join(work, "reference.bwf"), "-q"], check=True)
expected = open(os.path.join(work, "reference.bwf"), "rb").read()
variants = [moved(8 * k) for k in range(7)]
tick = time.monotonic()
for i in range(100):
    (save if i % 2 else save_in_place)(variants[i % 7])
    tick += 0.05
    time.sleep(max(0.0, tick - time.monotonic()))
compiles, failed, same = 0, 0, False
while not same:
    line = next_line(10)
    if line is None:
        break
    compiles += 1
    failed += " failed " in line
    same = open(output, "rb").read() == expected
print("100 saves 50 ms apart: %d compile(s) reported during and after them, %d of a half-written file;"
      " the last save compiled: %s" % (compiles, failed, "yes" if same else "NO"))

# Idle: the process's CPU time over 10 s, from /proc/PID/stat (utime + stime, in clock ticks).
def cpu_ticks(pid):
    fields = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])
ticks = os.sysconf("SC_CLK_TCK")
start = cpu_ticks(watch.pid)
time.sleep(10)
used = (cpu_ticks(watch.pid) - start) / ticks
print("idle CPU over 10 s: %.3f s of CPU, %.2f %% of a core (goal: under 1 %%)" % (used, used / 10 * 100))
watch.send_signal(2)
print("Ctrl+C: exit status %d" % watch.wait())
PY
