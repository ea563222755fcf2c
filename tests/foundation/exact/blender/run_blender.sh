#!/usr/bin/env bash
# Writes the fixture table's operands (foundation_tests with
# BRIM_TEST_FIXTURE_DIR), runs Blender's Exact boolean on them headless and
# replaces exact_volumes.txt beside this script with its output.
#
# Usage: tests/foundation/exact/blender/run_blender.sh [build dir, default build/release]
set -euo pipefail

HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../../../.." && pwd)
BUILD=${1:-$ROOT/build/release}
WORK=$(mktemp -d /tmp/boolean_exact_blender.XXXXXX)
trap 'rm -rf "$WORK"' EXIT

BRIM_TEST_FIXTURE_DIR=$WORK "$BUILD/tests/foundation_tests" --gtest_filter=BooleanExactBlender.WriteFixtures >/dev/null
CASES=$(ls "$WORK" | sed -n 's/_a\.obj$//p')
blender -b --factory-startup --python "$HERE/exact_boolean_blender.py" -- "$WORK" $CASES 2>/dev/null |
  grep -E '^[A-Za-z0-9]+ [012] ' > "$HERE/exact_volumes.txt"
blender --version | head -1
wc -l "$HERE/exact_volumes.txt"
