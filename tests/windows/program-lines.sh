# shellcheck shell=bash disable=SC2154 # $work: the sourcing script's
# Sourced by the Wine scripts, which define $work (the program's out and err
# files are there) and fail.
#
# Windows programs end each line they write to a file or a pipe in CR LF:
# checks that the program's lines do, then leaves plain lines for the checks.
crlf_to_lines() {
    local f
    for f in "$work/out" "$work/err"; do
        [ -f "$f" ] || continue
        if awk '/^(Checksum|Finish|progress|fwdownload|Download)/ && !/\r$/ { bad = 1 }
                END { exit !bad }' "$f"; then
            fail "${f##*/}: a line does not end in CR LF"
        fi
        sed -i 's/\r$//' "$f"
    done
}
