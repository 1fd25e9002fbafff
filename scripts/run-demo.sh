#!/usr/bin/env bash
# Sets up, builds the Linux target and runs the service in the foreground on a ready example.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh linux
echo "The service entry is built at build/linux/veltraneservice."
