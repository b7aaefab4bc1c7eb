#!/usr/bin/env bash
# One PNG encode of a 3840x2160 photograph as the export job runs it (ImageEncoder::encode, level 0: the codec's
# lossless PNG; level 5: that PNG re-deflated), each in a fresh `bench_imaging --worker` process: prints the wall
# time, the processor time (user and system, every thread) and the file size of every run, then the medians.
#
#   bash bench/imaging/encode-photo.sh [bench_imaging] [image] [runs] [levels...]
#       (defaults build-bench/bench/bench_imaging, Debian's mate-backgrounds Elephants_3840x2160.jpg, 5, "0 5")
set -euo pipefail
bench=${1:-build-bench/bench/bench_imaging}
image=${2:-/usr/share/backgrounds/mate/abstract/Elephants_3840x2160.jpg}
runs=${3:-5}
shift $(($# < 3 ? $# : 3))
levels=${*:-0 5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
convert "$image" -resize '3840x2160!' -alpha on -depth 8 "rgba:$work/pixels.rgba"
for level in $levels; do
    for _ in $(seq "$runs"); do
        "$bench" --worker png "$level" "$work/pixels.rgba" 3840 2160 "$work/out.png" >"$work/sample"
        cat "$work/sample"
    done >"$work/samples"
    python3 - "$work/samples" "$level" <<'PY'
import statistics, struct, sys
data = open(sys.argv[1], "rb").read()
runs = [struct.unpack_from("<dddQ?7x", data, at) for at in range(0, len(data), 40)]
for wall, cpu, _, size, ok in runs:
    print(f"level {sys.argv[2]}: wall {wall:.0f} ms, cpu {cpu:.0f} ms, {size} bytes{'' if ok else ' FAILED'}")
print(f"level {sys.argv[2]}: median wall {statistics.median(r[0] for r in runs):.0f} ms, "
      f"median cpu {statistics.median(r[1] for r in runs):.0f} ms")
PY
done
