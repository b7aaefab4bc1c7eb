# Shared by the scripts that run `qiro` under the desktop harness: a work folder removed on exit (with the process,
# if still running), failing with qiro's log, and waiting for log lines. Sourced after `name` is set.
work=$(mktemp -d "${TMPDIR:-/tmp}/$name.XXXXXX")
pid=""
cleanup() {
    if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill -KILL "$pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "$name: $*" >&2
    echo "---- qiro's log ----" >&2
    cat "$work/log" >&2 || true
    exit 1
}

# Waits up to $1 seconds for the log to hold the text $2 (at least $3 times, default once).
wait_for_log() {
    local limit=$(($1 * 10)) times=${3:-1}
    for _ in $(seq "$limit"); do
        [ "$(grep -cF -- "$2" "$work/log" || true)" -ge "$times" ] && return 0
        kill -0 "$pid" 2>/dev/null || return 1
        sleep 0.1
    done
    return 1
}
