#!/usr/bin/env bash
# Installs every Debian package the build, the tests, the fuzzers and the benchmarks need.
# The desktop: GTK 3, WebKitGTK 4.1 (libgl1-mesa-dri: WebKit aborts at start without it; bubblewrap and
# xdg-dbus-proxy: its web-process sandbox), X11 and RandR; for the desktop tests a private X server (xvfb, xauth)
# and a private D-Bus session (dbus-daemon; not dbus-x11, whose autolaunched buses outlive the program); Xorg with
# the dummy video driver for the two-monitor desktop test; xclip as the other X client of the clipboard tests;
# xfwm4 and xfconf (its settings daemon, which holds its key bindings) as the window manager of the desktop test
# that needs one; librsvg2-common: GdkPixbuf's SVG loader for the toolbar's icons.
# The sanitizer build: clang (with its sanitizer and libFuzzer runtimes), Ninja and lld.
# ISA-L codes the screenshot tool's files (deflate in bands, src/core); libdeflate is the other fast coder the
# screenshot tool's coder benchmark measures it against; pngcheck checks the tool's files in its tests.
set -euo pipefail
PACKAGES=(
  build-essential cmake ninja-build pkg-config g++ clang libclang-rt-14-dev lld
  libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev zlib1g-dev libpng-dev libjpeg62-turbo-dev libwebp-dev libgif-dev libsystemd-dev libssl-dev
  libcurl4-openssl-dev libexpat1-dev libisal-dev libdeflate-dev pngcheck
  nodejs
  libtesseract-dev libleptonica-dev libicu-dev libfreetype-dev fonts-dejavu-core tesseract-ocr
  tesseract-ocr-eng tesseract-ocr-osd tesseract-ocr-chi-sim tesseract-ocr-chi-tra tesseract-ocr-deu
  tesseract-ocr-fra tesseract-ocr-ita tesseract-ocr-jpn tesseract-ocr-kor tesseract-ocr-nld tesseract-ocr-por
  tesseract-ocr-rus tesseract-ocr-spa tesseract-ocr-tha tesseract-ocr-tur tesseract-ocr-vie
  libfontconfig-dev libglib2.0-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libx11-dev libxext-dev libxrandr-dev libxfixes-dev libxcomposite-dev
  libcanberra-dev libxtst-dev libgl1-mesa-dri bubblewrap xdg-dbus-proxy xvfb xauth dbus-daemon
  xserver-xorg-core xserver-xorg-video-dummy xclip xfwm4 xfconf librsvg2-common
  libgtksourceview-4-dev
  libayatana-appindicator3-dev  # the status item, a StatusNotifierItem
  fonts-wqy-microhei  # the native texts default to Simplified Chinese
)
bash "$(dirname "$0")/install-packages.sh" "${PACKAGES[@]}"
