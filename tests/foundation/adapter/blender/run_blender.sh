#!/usr/bin/env bash
# Writes the boolean fixture table's operands (foundation_tests with
# BRIM_TEST_FIXTURE_DIR), runs Blender's Fast boolean on them headless and
# replaces fast_volumes.txt beside this script with its output, which the
# solid kernel's export table compares with.
#
# Usage: tests/foundation/adapter/blender/run_blender.sh [build dir, default build/release]
set -euo pipefail

HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../../../.." && pwd)
BUILD=${1:-$ROOT/build/release}
WORK=$(mktemp -d /tmp/solid_adapter_blender.XXXXXX)
trap 'rm -rf "$WORK"' EXIT

BRIM_TEST_FIXTURE_DIR=$WORK "$BUILD/tests/foundation_tests" --gtest_filter=BooleanExactBlender.WriteFixtures >/dev/null
CASES=$(ls "$WORK" | sed -n 's/_a\.obj$//p')
blender -b --factory-startup --python "$ROOT/tests/foundation/exact/blender/exact_boolean_blender.py" -- --fast "$WORK" $CASES \
  2>/dev/null | grep -E '^[A-Za-z0-9]+ [012] ' > "$HERE/fast_volumes.txt"
blender --version | head -1
wc -l "$HERE/fast_volumes.txt"
