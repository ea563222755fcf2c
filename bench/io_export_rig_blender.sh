#!/bin/sh
# Blender 3.4 reads the rig fixtures of the export_rig tests (GLB and FBX)
# and its record becomes tests/io/export_rig/fixtures/blender_rig.json,
# which blender_rig.FixturesMatchTheirBlenderRecord checks. Run from the
# source root after building export_rig_tests in build/release.
set -e
dir=$(mktemp -d)
BRIM_RIG_FIXTURE_DIR="$dir" build/release/tests/export_rig_tests \
  --gtest_filter=blender_rig.FixturesMatchTheirBlenderRecord > /dev/null || true
blender --background --factory-startup --python-exit-code 1 \
  --python tests/io/export_rig/fixtures/blender_rig_dump.py -- "$dir/rig.glb" "$dir/rig.fbx" |
  sed -n 's/^RECORD //p' | python3 -m json.tool --sort-keys > tests/io/export_rig/fixtures/blender_rig.json
rm -rf "$dir"
cat tests/io/export_rig/fixtures/blender_rig.json
