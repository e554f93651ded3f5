#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the demo need. Idempotent: does nothing
# when all of them are already installed.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git python3 clang-format
  libgtest-dev libgmock-dev libbenchmark-dev
  # media datagram parity
  libcm256cc-dev
  # encoders behind the compression-session layer, and decoders for the tests and the test phone
  libx264-dev libx265-dev libavcodec-dev libavutil-dev libyuv-dev
  # DNS-SD through Avahi, with a private D-Bus and avahi-daemon for the discovery tests
  libavahi-compat-libdnssd-dev avahi-daemon avahi-utils dbus
  # network namespaces for tests that need fixed ports
  iproute2
  # HMAC-SHA256 and SHA-256 for the test phone, which must not share the plug-in's crypto code
  libssl-dev
  # the updater: HTTPS downloads, and the read-only image format its installer images use
  libcurl4-openssl-dev squashfs-tools
  # QR decoders that read the pairing code's symbols back in the tests
  libzbar-dev libzxing-dev
  # the window layer: Cairo drawing, Pango text on packaged fonts, GTK 3 for the X11 output; a
  # virtual X server and xwd for the screenshot test
  libcairo2-dev libpango1.0-dev libgtk-3-dev fonts-dejavu-core xvfb x11-apps
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
