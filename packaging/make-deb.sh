#!/usr/bin/env bash
# Builds the Debian package from a staged tree:
#   make-deb.sh PROGRAM UNIT_TOOL VERSION README OUTPUT.deb
# The program goes to /opt/veltrane without its debug information, beside an example
# set.ini; the unit is the text UNIT_TOOL writes for that path; Depends comes from the
# libraries the program links, as dpkg-shlibdeps finds them.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$1 unit_tool=$2 version=$3 readme=$4 output=$5
folder=/opt/veltrane
unit=VeltraneWindowsService.service

# The tree lies where dpkg-shlibdeps looks for a package's files: debian/<package>.
work=$(mktemp -d "$(dirname "$output")/deb-stage.XXXXXX")
trap 'rm -rf "$work"' EXIT
stage=$work/debian/veltrane
install -d -m 755 "$stage" "$stage/DEBIAN" "$stage$folder" "$stage/usr/lib/systemd/system" "$stage/usr/share/doc/veltrane"
strip --strip-unneeded -o "$stage$folder/veltraneservice" "$program"
chmod 755 "$stage$folder/veltraneservice"
install -m 644 "$here/debian/set.ini.example" "$stage$folder/set.ini.example"
"$unit_tool" "$folder/veltraneservice" >"$stage/usr/lib/systemd/system/$unit"
chmod 644 "$stage/usr/lib/systemd/system/$unit"
install -m 644 "$readme" "$stage/usr/share/doc/veltrane/README.md"
for script in postinst prerm postrm; do install -m 755 "$here/debian/$script" "$stage/DEBIAN/$script"; done

# dpkg-shlibdeps reads the package's name from a debian/control beside the tree.
printf 'Source: veltrane\n\nPackage: veltrane\nArchitecture: any\n' >"$work/debian/control"
shlibs=$(cd "$work" && dpkg-shlibdeps -O "-edebian/veltrane$folder/veltraneservice" | sed -n 's/^shlibs:Depends=//p')
[ -n "$shlibs" ] || { echo "make-deb.sh: no library dependencies found for $program" >&2; exit 1; }

cat >"$stage/DEBIAN/control" <<CONTROL
Package: veltrane
Version: $version
Architecture: $(dpkg --print-architecture)
Maintainer: Veltrane developers <veltrane@localhost>
Installed-Size: $(du -sk --exclude=DEBIAN "$stage" | cut -f1)
Depends: $shlibs, init-system-helpers
Section: admin
Priority: optional
Description: folder-watch service that acts on new and changed files
 Watches the folders listed in /opt/veltrane/set.ini and, for each change its
 rules accept, waits until the file is no longer in use, starts the configured
 program, writes a line to the daily log and deletes the file when asked to.
 Runs as the systemd service VeltraneWindowsService. The example set.ini
 watches nothing until it is edited.
CONTROL

dpkg-deb --root-owner-group -Zxz --build "$stage" "$output.new" >/dev/null
mv "$output.new" "$output"
