#!/usr/bin/env bash
# Makes the realistic screenshot corpus of the palette benchmark: local pages written here (a code editor, a
# document, a dashboard with charts, and a desktop with a photograph wallpaper behind a few windows), rendered by
# Debian's headless Chromium at 1920x1080 and at 3840x2160 (the same layout at device scale 2). The wallpaper is a
# photograph from Debian's mate-backgrounds package. Output: <folder>/<page>-<size>.png (default
# build-bench/corpus, which git ignores). The pages use no network and no JavaScript; every run gives the same images
# for the same Chromium and fonts.
set -euo pipefail
cd "$(dirname "$0")/../.."
out="${1:-build-bench/corpus}"
WALLPAPER="${QIRO_CORPUS_WALLPAPER:-/usr/share/backgrounds/mate/nature/Storm.jpg}"

PACKAGES=(chromium fonts-dejavu-core mate-backgrounds python3)
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

mkdir -p "$out"
pages=$(mktemp -d)
profile=$(mktemp -d)
trap 'rm -rf "$pages" "$profile"' EXIT
cp "$WALLPAPER" "$pages/wallpaper.jpg"
python3 bench/imaging/corpus_pages.py "$pages" src/imaging/MedianCutPalette.cpp

for page in editor document dashboard desktop; do
  for scale in 1 2; do
    size="$((1920 * scale))x$((1080 * scale))"
    target="$out/$page-$size.png"
    # A new empty profile for every render, so nothing carries over from one page to the next.
    rm -rf "$profile" && mkdir -p "$profile"
    chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run --disable-background-networking \
      --disable-component-update --disable-sync --user-data-dir="$profile" --hide-scrollbars \
      --force-device-scale-factor="$scale" --window-size=1920,1080 --screenshot="$(realpath -m "$target")" \
      "file://$pages/$page.html" >/dev/null 2>&1
    echo "$target"
  done
done
