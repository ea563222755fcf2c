// Motion records and scenes built in code for the rig export tests: every
// array of the record lives in the fixture's vectors, which the record
// borrows.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "../export/export_test_support.h"
#include "../export_writers/writers_test_support.h"
#include "io/export/scene/scene.h"

namespace rig_test {

// The quaternion's w and the scale must be set by hand: the zeroed record would otherwise hold a
// zero-length rotation and collapse everything to scale 0.
inline brim::JointPose Pose(float tx = 0, float ty = 0, float tz = 0) {
  brim::JointPose p{};
  p.translation[0] = tx, p.translation[1] = ty, p.translation[2] = tz;
  p.rotation[3] = 1;
  p.scale[0] = p.scale[1] = p.scale[2] = 1;
  return p;
}

inline brim::Xform3x4 Identity_xform() {
  brim::Xform3x4 x{};
  x.m[0][0] = x.m[1][1] = x.m[2][2] = 1;
  return x;
}

// Quaternion (x, y, z, w) of a turn of `degrees` about a unit axis.
inline std::vector<float> Turn(float ax, float ay, float az, double degrees) {
  // Degrees times pi over 360 is half the angle in radians, as a quaternion needs. A turn of 90
  // gives h = pi/4, so s and w are both about 0.7071.
  const double h = degrees * 3.14159265358979323846 / 360.0;
  const double s = std::sin(h);
  return {static_cast<float>(ax * s), static_cast<float>(ay * s), static_cast<float>(az * s),
          static_cast<float>(std::cos(h))};
}

// One animated channel. The target is a joint index for the translation tracks (kind 0) and a
// weight group for the weight tracks (kind 3). The tests' tracks hold `components` floats in
// values for each time; Build takes the key count from times alone and does not check the length
// of values.
struct Track {
  uint32_t target;
  uint8_t kind, interpolation;
  uint16_t components;
  std::vector<float> times, values;
};

// Build copies start and end as given and does not derive them from the keys, so a clip may have
// keys at 1 s and an end of 0.
struct Clip {
  std::string name;  // empty with has_name 0: none
  bool has_name = true;
  float start = 0, end = 0;
  std::vector<Track> tracks;
};

// Build passes on the number of joints only, so inverse binds that are filled in by hand need one
// matrix per joint.
struct Skin {
  std::vector<int32_t> joints;
  std::vector<brim::Xform3x4> inverse_binds;  // identity when left empty
};

// Indices into the rig's skins, joints and weight groups; -1 means the mesh has none of that kind.
struct Binding {
  int32_t skin = -1, follow = -1, group = -1;
  std::vector<std::string> names;  // morph target names; "\x01" stands for a null entry
};

// A skeleton-and-motion record assembled from plain vectors.
struct Rig {
  std::vector<int32_t> parents;
  std::vector<std::string> names;  // "\x01": null entry
  bool named = true;
  std::vector<brim::JointPose> poses;
  // Group g owns the weights from group_offsets[g] up to group_offsets[g + 1], hence the leading
  // 0. Groups of 1, 1 and 2 weights give 0, 1, 2, 4.
  std::vector<uint32_t> group_offsets{0};
  std::vector<float> default_weights;
  bool has_defaults = true;
  std::vector<Clip> clips;
  std::vector<Skin> skins;
  std::vector<Binding> bindings;

  // Storage the record points into.
  std::vector<char*> name_ptrs;
  // A deque leaves its elements in place on push_back, so pointers already handed out by Text stay
  // valid. In a vector, growth would move short strings together with their characters.
  std::deque<std::string> texts;
  std::vector<brim::AnimClip> clip_records;
  std::deque<std::vector<brim::AnimTrack>> track_records;
  std::vector<brim::MotionSkin> skin_records;
  std::vector<brim::MeshMotionBinding> binding_records;
  std::deque<std::vector<char*>> morph_ptrs;
  // Points into this object's own vectors, so a copied or moved Rig needs its own Build before its
  // record is used.
  brim::ObjectsIOMotion motion{};

  // Grows the three joint lists together, because Build takes joint_count from parents alone. A
  // root has parent -1. Returns the new joint's index.
  uint32_t Add_joint(int32_t parent, const std::string& name, brim::JointPose pose = Pose()) {
    parents.push_back(parent);
    names.push_back(name);
    poses.push_back(pose);
    return static_cast<uint32_t>(parents.size() - 1);
  }
  int32_t Add_group(const std::vector<float>& defaults) {
    default_weights.insert(default_weights.end(), defaults.begin(), defaults.end());
    group_offsets.push_back(static_cast<uint32_t>(default_weights.size()));
    // The list has one more offset than there are groups, so the newest group is size - 2: after
    // the first call the offsets number two and the result is 0.
    return static_cast<int32_t>(group_offsets.size() - 2);
  }

  // Only the one-character marker becomes null; an empty string gives a valid pointer to an empty
  // text.
  char* Text(const std::string& s) {
    if (s == "\x01") return nullptr;
    texts.push_back(s);
    return texts.back().data();
  }

  // Call this after the last change to the rig: the record borrows the vectors' buffers, and a
  // later push_back may reallocate them. The returned pointer lives as long as the Rig.
  const brim::ObjectsIOMotion* Build() {
    motion = brim::ObjectsIOMotion{};
    motion.joint_count = static_cast<uint32_t>(parents.size());
    motion.parents = parents.data();
    name_ptrs.clear();
    for (const std::string& n : names) name_ptrs.push_back(Text(n));
    // One extra null entry keeps the table non-empty, so a rig without joints still has a names
    // pointer. joint_count does not include it.
    name_ptrs.push_back(nullptr);
    motion.names = named ? name_ptrs.data() : nullptr;
    motion.rest_poses = poses.data();
    motion.weight_group_count = static_cast<uint32_t>(group_offsets.size() - 1);
    motion.group_offsets = group_offsets.data();
    motion.default_weights = has_defaults && !default_weights.empty() ? default_weights.data() : nullptr;
    clip_records.clear();
    track_records.clear();
    for (Clip& c : clips) {
      track_records.emplace_back();
      for (Track& t : c.tracks) {
        brim::AnimTrack r{};
        r.target = t.target, r.kind = t.kind, r.interpolation = t.interpolation, r.components = t.components;
        r.key_count = static_cast<uint32_t>(t.times.size());
        r.times = t.times.data();
        r.values = t.values.data();
        track_records.back().push_back(r);
      }
      brim::AnimClip a{};
      a.name = c.has_name ? Text(c.name) : nullptr;
      a.start = c.start, a.end = c.end;
      // Taken only once the clip's track list is complete, since adding to it could move its
      // buffer.
      a.tracks = track_records.back().data();
      a.track_count = static_cast<uint32_t>(track_records.back().size());
      clip_records.push_back(a);
    }
    motion.clips = clip_records.data();
    motion.clip_count = clip_records.size();
    skin_records.clear();
    for (Skin& s : skins) {
      // The identities are stored in the Skin itself, because the record keeps a pointer to them
      // after this loop ends.
      if (s.inverse_binds.empty()) s.inverse_binds.assign(s.joints.size(), Identity_xform());
      skin_records.push_back(brim::MotionSkin{nullptr, static_cast<uint32_t>(s.joints.size()), s.joints.data(),
                                              s.inverse_binds.data()});
    }
    motion.skins = skin_records.data();
    motion.skin_count = skin_records.size();
    binding_records.clear();
    for (const Binding& b : bindings) {
      brim::MeshMotionBinding r{};
      r.skin = b.skin, r.follow_joint = b.follow, r.weight_group = b.group;
      morph_ptrs.emplace_back();
      for (const std::string& n : b.names) morph_ptrs.back().push_back(Text(n));
      r.morph_count = static_cast<uint32_t>(b.names.size());
      r.morph_names = b.names.empty() ? nullptr : morph_ptrs.back().data();
      r.mesh_transform = Identity_xform();
      r.valid = 1;
      binding_records.push_back(r);
    }
    motion.shape_sets = binding_records.data();
    motion.shape_set_count = binding_records.size();
    return &motion;
  }
};

// A quad of four vertices at z = 0 (two triangles), with bounds.
inline brim::ObjectsIOSceneMesh Quad(float size = 1) {
  brim::ObjectsIOSceneMesh m =
      writers_test::Mesh_of({0, 0, 0, size, 0, 0, size, size, 0, 0, size, 0}, {{0, 1, 2}, {0, 2, 3}});
  brim::ObjectsIO_scene_mesh_update_bounds(&m);
  return m;
}

// Sets the mesh's influences from per-vertex joint and weight lists.
inline void Set_influences(brim::ObjectsIOSceneMesh* m, uint32_t k, const std::vector<uint16_t>& joints,
                           const std::vector<float>& weights) {
  // Vertex v owns entries k * v to k * v + k - 1 of both lists, so 100 vertices with k = 4 need
  // 400 of each. For a skinned mesh the joints are positions in the skin's joint list, not
  // skeleton indices.
  m->influences = k;
  m->joints = joints;
  m->weights = weights;
}

inline brim::ObjectsIOSceneNode Node(const std::string& name, uint32_t mesh, int32_t binding, float tx = 0) {
  brim::ObjectsIOSceneNode n = writers_test::Node_of(mesh, tx);
  n.name = name;
  n.motion_binding = binding;
  return n;
}

}  // namespace rig_test
