#!/usr/bin/env bash
# The room-order check passes on the tree as it is and fails, naming the place, on a copy of the tree
# into which one wrong include of each kind has been put.
#   check_rooms_test.sh SOURCE_DIR WORK_DIR
set -euo pipefail
source_dir=$1 work=$2
check=$source_dir/scripts/check-rooms

fail() { echo "FAIL: $*" >&2; exit 1; }

"$check" "$source_dir" >/dev/null || fail "the tree as it is breaks the rooms' order: $("$check" "$source_dir")"

rm -rf "$work"
mkdir -p "$work"
cp -r "$source_dir/src" "$source_dir/tools" "$work/"
# Lower rooms reaching up (the format into the encoder above it too), a Qt-free room taking Qt, and a
# room the order does not know.
printf '#include "operations/operations.h"\n' >>"$work/src/pvr/decode.h"
printf '#include "encode/encode.h"\n' >>"$work/src/pvr/format.h"
printf '#include <QString>\n' >>"$work/src/journal/journal.h"
mkdir -p "$work/src/unplaced"
printf '#include "app/form1.h"\n' >"$work/src/unplaced/thing.cpp"

if out=$("$check" "$work"); then fail "the check passed a tree with wrong includes"; fi
for expected in "src/pvr/decode.h:" 'includes "operations/operations.h"' \
                "src/pvr/format.h:" 'includes "encode/encode.h", but src/pvr may include only: pvr platform' \
                "src/journal/journal.h:" "includes <QString>, but src/journal is free of Qt" \
                "src/unplaced: a room the order does not know"; do
  grep -qF -- "$expected" <<<"$out" || fail "the check's report lacks '$expected': $out"
done
echo "check-rooms: in order as it is; four wrong includes found"
