#!/usr/bin/env bash
# Installs every Debian package the project needs. Quick when all is there.
set -euo pipefail

# Wine is installed with its recommended packages (gnutls, Kerberos): parts of it rely on them.
# inotify-tools is the peer the benchmarks measure the service against; nothing else uses it.
packages=(
  build-essential cmake ninja-build pkg-config
  googletest
  libxml2-dev libssl-dev
  clang libclang-rt-14-dev
  g++-mingw-w64-x86-64-posix
  binutils-mingw-w64-x86-64
  dpkg-dev init-system-helpers
  wine64 wine
  inotify-tools
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  as_root=()
  [ "$(id -u)" -eq 0 ] || as_root=(sudo)
  "${as_root[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
fi
