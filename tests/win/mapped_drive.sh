#!/usr/bin/env bash
# Runs the pen-drive tests of the Windows build on a folder that Wine shows as
# a removable drive R: with the label "ZLM PEN".
#   tests/win/mapped_drive.sh <wine-run> <test program> <pen folder>
# Wine reads a drive's type (HKLM\Software\Wine\Drives, "floppy" for a
# removable one) when it starts, so the drive lives in a prefix of its own,
# whose Wine is stopped after the mapping; the label is the .windows-label
# file at the drive's root.
set -euo pipefail
wine_run=$1 program=$2 pen=$3
export ZLM_WINEPREFIX=${ZLM_WINEPREFIX:-${ZLM_WIN_CACHE:-$HOME/.cache/zelmora-win}/wine}-drive
exec 8>"$ZLM_WINEPREFIX.run.lock"
flock 8
rm -rf "$pen"
mkdir -p "$pen"
printf 'ZLM PEN' >"$pen/.windows-label"
"$wine_run"  # makes the prefix when it is missing
ln -sfn "$pen" "$ZLM_WINEPREFIX/dosdevices/r:"
"$wine_run" reg add 'HKLM\Software\Wine\Drives' /v 'r:' /d floppy /f >/dev/null
WINEPREFIX=$ZLM_WINEPREFIX wineserver -w
ZLM_TEST_REMOVABLE='R:\' "$wine_run" "$program" --gtest_filter='MappedDrive.*'
