# shellcheck shell=bash
# What bench/run and bench/trace share, sourced by both: the Release build they measure and the
# statistics they take. The sourcing script defines die() (prints its message and exits 2).

# bench_build ROOT TARGET...: builds fwdownload's TARGETs into ROOT/build-bench and the
# benchmark's own tools beside them, the log shown only on a failure. Sets the programs' paths
# (fw, sim, bt, floor) and the commands it ran (configure, build_cmd, tool_configure, tool_build),
# for the sourcing script.
# shellcheck disable=SC2034
bench_build() {
    local root=$1 log
    shift
    local build=$root/build-bench
    configure=(cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DFWD_TESTS=OFF)
    build_cmd=(ninja -C "$build" "$@")
    tool_configure=(cmake -S "$root/bench" -B "$build/benchtool" -G Ninja -DCMAKE_BUILD_TYPE=Release)
    tool_build=(ninja -C "$build/benchtool")
    log=$(mktemp "${TMPDIR:-/tmp}/fwdownload-bench-build.XXXXXX")
    if ! {
        [ -f "$build/build.ninja" ] || "${configure[@]}"
        "${build_cmd[@]}"
        [ -f "$build/benchtool/build.ninja" ] || "${tool_configure[@]}"
        "${tool_build[@]}"
    } >"$log" 2>&1; then
        cat "$log" >&2
        rm -f "$log"
        die "build failed"
    fi
    rm -f "$log"
    fw=$build/fwdownload
    sim=$build/printer-sim
    bt=$build/benchtool/benchtool
    floor=$build/benchtool/floor
}

# A field of a benchtool result line: field FILE NAME
field() { sed -n "s/.*\\b$2=\\([^ ]*\\).*/\\1/p" "$1"; }

# The median of the numbers in FILE, one a line, as they are: median_of FILE
median_of() {
    sort -g "$1" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# "median min max count" of the numbers in FILE, each times SCALE, to four figures; "n/a" for
# an empty or missing file: stats_of FILE [SCALE]
stats_of() {
    local f=$1 scale=${2:-1}
    [ -s "$f" ] || { echo "n/a"; return; }
    sort -g "$f" | awk -v k="$scale" '{ v[NR] = $1 * k }
        END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2;
              printf "%s %s %s %d\n", f(m), f(v[1]), f(v[NR]), NR }
        function f(x) { return (x >= 1000 || x <= -1000) ? sprintf("%.0f", x) : sprintf("%.4g", x) }'
}
