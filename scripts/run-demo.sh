#!/usr/bin/env bash
# Sets up, builds the Linux target and runs the service in the foreground on a ready
# example: demo/ holds a copy of the service, a set.ini that watches demo/inbox, and a
# small demo program that the service runs for every file dropped there. Ctrl+C stops it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh linux

root=$(pwd)
demo=$root/demo
mkdir -p "$demo/inbox"
cp -f build/linux/veltraneservice "$demo/veltraneservice"

# The configured program: the service starts it without a shell, with the file's full
# name and the kind of change as its two arguments.
cat >"$demo/demo-program.sh" <<'PROGRAM'
#!/bin/sh
# Demo action: notes each file the service hands over.
printf '%s  %s  %s\n' "$(date '+%Y-%m-%d %H:%M:%S')" "$2" "$1" >>"$(dirname "$0")/handled.txt"
PROGRAM
chmod 755 "$demo/demo-program.sh"

xml() { sed -e 's/&/\&amp;/g' -e 's/</\&lt;/g' -e 's/>/\&gt;/g' <<<"$1"; }
cat >"$demo/set.ini" <<SETTINGS
<?xml version="1.0" encoding="utf-8"?>
<Server>
  <IsAutoRunAtStartup>true</IsAutoRunAtStartup>
  <IsRegisterToRightPopupMenu>true</IsRegisterToRightPopupMenu>
  <GUILanguage>English</GUILanguage>
  <WatcherList>
    <Watcher>
      <WatcherPath>$(xml "$demo/inbox")</WatcherPath>
      <FileFilters>*.*</FileFilters>
      <IsSubFolder>true</IsSubFolder>
      <FileOperationsFilters>15</FileOperationsFilters>
      <ExcuteApplicationPath>$(xml "$demo/demo-program.sh")</ExcuteApplicationPath>
      <ExcuteApplicationParameters>"%fullfile%" %event%</ExcuteApplicationParameters>
      <IsDeleteSourceFile>false</IsDeleteSourceFile>
    </Watcher>
  </WatcherList>
</Server>
SETTINGS

cat <<INFO

Demo ready in $demo
  Drop files into:   $demo/inbox
  Daily log:         $demo/$(date +%d).log   (one line per handled change)
  Demo program log:  $demo/handled.txt
  Settings:          $demo/set.ini
Try, in another terminal:  echo hello > "$demo/inbox/hello.txt"

INFO
exec "$demo/veltraneservice" /RUN
