#!/usr/bin/env bash
# Installs the Debian packages this project needs, only those missing.
#   install-deps.sh          what building and running the program and making its Debian packages
#                            (the README's commands) need
#   install-deps.sh --test   also what the test suite needs (test servers, mocked BlueZ, the QEMU guest,
#                            clang and its runtime for the fuzz targets, the packaging checkers
#                            (lintian among them),
#                            an X server with a window manager for the desktop tests, mount and
#                            umount, which a minimal Debian lacks)
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev qt6-svg-dev libqt6svg6 qt6-translations-l10n
  libjsoncpp-dev
  libcurl4-openssl-dev libssl-dev
  libbluetooth-dev libsystemd-dev libudev-dev
  openssl ca-certificates
  fonts-dejavu-core fonts-nanum
  librsvg2-bin
  dpkg-dev file
)

if [ "${1:-}" = "--test" ]; then
  PACKAGES+=(
    python3 python3-dbus python3-dbusmock dbus
    qemu-system-x86 debootstrap busybox-static cpio kmod zstd
    clang libclang-rt-14-dev
    desktop-file-utils appstream lintian
    xvfb openbox xdotool x11-utils libx11-dev
    mount
  )
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "All needed packages are installed."
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
