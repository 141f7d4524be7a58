#!/usr/bin/env bash
# Installs, by Debian package name, everything the project needs to build, run
# and test. Idempotent and quiet when everything is present.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev qt6-base-dev-tools libgl-dev libxcb1-dev
  xvfb xauth imagemagick fonts-dejavu-core
  srecord tftpd-hpa tftp-hpa curl iproute2 iputils-ping zlib1g-dev
  clang-14 libclang-rt-14-dev lld
  ccache stress-ng
  help2man lintian bash-completion desktop-file-utils appstream xdotool openbox x11-utils
  libwrap0 libpcre2-8-0
  g++-mingw-w64-x86-64-posix wine wine64 nsis zip unzip python3
)
# atftpd, the second real TFTP server of the network tests, cannot be installed
# beside tftpd-hpa (both packages are /usr/sbin/in.tftpd): its package is
# unpacked into a directory of its own instead (libraries: libwrap0, libpcre2).
atftpd_dir=/opt/trtq-atftpd
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && [ -x "$atftpd_dir/usr/sbin/atftpd" ] && exit 0
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
unpack_atftpd() {
  [ -x "$atftpd_dir/usr/sbin/atftpd" ] && return 0
  local tmp
  tmp="$(mktemp -d)"
  chmod 755 "$tmp"  # apt downloads as its own user
  (cd "$tmp" && apt-get download -qq atftpd) &&
    $SUDO dpkg-deb -x "$tmp"/atftpd_*.deb "$atftpd_dir"
  rm -rf "$tmp"
}
if [ ${#missing[@]} -eq 0 ]; then
  unpack_atftpd
  exit 0
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
# tftpd-hpa's package starts a system daemon; the tests run their own server.
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
unpack_atftpd
