#!/usr/bin/env bash
# The floor check fails on a deliberate upward include and names it: a copy of src/
# where the platform includes the main window and the link floor a widget helper.
set -euo pipefail
root=$1
copy=$(mktemp -d)
trap 'rm -rf "$copy"' EXIT
cp -r "$root/src" "$copy/src"
echo '#include "app/Unit1.h"' >> "$copy/src/platform/Tick.cpp"
echo '#include "gui/Messages.h"' >> "$copy/src/link/ServerKlient.cpp"
if output=$("$root/scripts/check-floors" "$root/README.md" "$copy/src" 2>&1); then
    echo "the check passed an upward include" >&2
    exit 1
fi
for expected in 'platform/Tick.cpp:.*#include "app/Unit1.h"' 'link/ServerKlient.cpp:.*#include "gui/Messages.h"'; do
    if ! grep -q "$expected" <<<"$output"; then
        echo "not listed: $expected; the check said: $output" >&2
        exit 1
    fi
done
[ "$(grep -c 'upward include' <<<"$output")" -eq 2 ] || { echo "more than the two: $output" >&2; exit 1; }
