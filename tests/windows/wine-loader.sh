# shellcheck shell=bash
# Sourced by the Wine scripts: the Wine loader for a Windows program, chosen
# by the machine type in its PE header. One WoW64 prefix runs both
# architectures, but wine64 starts an i686 program through a start.exe of its
# own, which would take a Ctrl-C (SIGINT) meant for the program: each program
# is started by its own architecture's loader, so the process the caller holds
# is the program.
#   wine_loader PROGRAM   prints the loader's path
wine_loader() {
    local offset machine
    offset=$(od -An -tu4 -j60 -N4 "$1" 2>/dev/null | tr -d ' ')
    machine=$(od -An -tx2 -j$((${offset:-0} + 4)) -N2 "$1" 2>/dev/null | tr -d ' ')
    local name
    case $machine in
    014c) name=wine ;;    # i386
    8664) name=wine64 ;;  # x86-64
    *)
        echo "wine_loader: $1 is not an i386 or x86-64 program (machine $machine)" >&2
        return 1
        ;;
    esac
    # Debian puts both under /usr/lib/wine, not on PATH.
    if [ -x "/usr/lib/wine/$name" ]; then
        echo "/usr/lib/wine/$name"
    else
        command -v "$name"
    fi
}
