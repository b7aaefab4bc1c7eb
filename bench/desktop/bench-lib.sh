# Shared by the desktop benches' run.sh scripts (sourced from the repository's root).

# Prints the path of the road helper: the one given, else one compiled from tests/desktop/qiro-road-helper.c into
# build-bench/bench.
road_helper() {
    local helper=${1:-}
    if [ -z "$helper" ]; then
        helper=build-bench/bench/qiro-road-helper
        mkdir -p build-bench/bench
        # shellcheck disable=SC2046
        cc -O2 -o "$helper" tests/desktop/qiro-road-helper.c $(pkg-config --cflags --libs x11 xrandr xtst libpng)
    fi
    absolute_path "$helper"
}

# The absolute path of an existing file.
absolute_path() {
    echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
}
