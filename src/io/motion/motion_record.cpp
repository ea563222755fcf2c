// Building the motion record: skeleton arrays, joint names, weight groups,
// clips and their tracks.
#include <cfloat>
#include <cmath>
#include <cstring>

#include "io/motion/motion.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

// The track array doubles from this size, so its capacity runs 8, 16, 32 as tracks are added.
constexpr uint32_t kTrackArrayFirstCapacity = 8;
// Keys within this fraction of a step of the even grid count as evenly
// spaced.
constexpr float kEvenKeyTolerance = 0.001f;

// Replaces the string in *slot with an owned copy. The old string is freed before name is read, so
// name must not point into it. A null name clears the slot and counts as success; a failed
// allocation returns 0 and leaves the slot null.
int StoreName(char** slot, const char* name) {
  Heap_free(*slot);
  *slot = nullptr;
  if (!name) return 1;
  const size_t n = std::strlen(name);
  char* copy = static_cast<char*>(Heap_alloc(n + 1));
  if (!copy) return 0;
  std::memcpy(copy, name, n + 1);
  *slot = copy;
  return 1;
}

}  // namespace

void Motion_skeleton_clear(ObjectsIOMotion* motion) { Skel_clear(motion); }

// Replaces the whole skeleton with n joints. The old one is released first, so a failed allocation
// returns 0 with the skeleton cleared, not with the previous one kept.
int Motion_skeleton_init(ObjectsIOMotion* motion, uint32_t n) {
  if (!motion) return 0;
  Skel_free(motion);
  const uint64_t slots = uint64_t(n) + 1;  // one spare, so n = 0 is not a zero-size request
  auto* parents = static_cast<int32_t*>(Heap_calloc(slots, sizeof(int32_t)));
  // The name slots must start null, because StoreName frees whatever a slot holds.
  auto* names = static_cast<char**>(Heap_calloc(slots, sizeof(char*)));
  auto* rest = static_cast<JointPose*>(Heap_calloc(slots, sizeof(JointPose)));
  // One zeroed offset is the valid table for no weight groups: the total weight count is read from
  // entry 0.
  auto* offsets = static_cast<uint32_t*>(Heap_calloc(1, sizeof(uint32_t)));
  if (!parents || !names || !rest || !offsets) {
    Heap_free(parents);
    Heap_free(names);
    Heap_free(rest);
    Heap_free(offsets);
    Motion_skeleton_clear(motion);
    return 0;
  }
  // Each joint starts as a root with an identity pose; the zeroed memory alone would mean parent
  // 0, zero scale and a zero quaternion.
  for (uint32_t j = 0; j < n; ++j) {
    parents[j] = -1;
    rest[j] = JointPose{{0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1}};
  }
  motion->joint_count = n;
  motion->parents = parents;
  motion->names = names;
  motion->rest_poses = rest;
  motion->weight_group_count = 0;
  motion->group_offsets = offsets;
  motion->group_owners = nullptr;
  motion->default_weights = nullptr;
  return 1;
}

int Motion_set_joint_name(ObjectsIOMotion* motion, uint32_t index, const char* name) {
  if (!motion || !motion->names || index >= motion->joint_count) return 0;
  return StoreName(&motion->names[index], name);
}

// Appends a group and returns its index, or -1 on failure. group_offsets holds running sums with
// one entry more than there are groups: groups of 2 and 3 weights give 0, 2, 5, so group 1
// occupies weights 2 to 4.
int32_t Motion_add_weight_group(ObjectsIOMotion* motion, int32_t owner, uint32_t count, const int32_t* initial) {
  if (!motion) return -1;
  const uint32_t g = motion->weight_group_count;
  auto* offsets = static_cast<uint32_t*>(Heap_realloc(motion->group_offsets, (uint64_t(g) + 2) * sizeof(uint32_t)));
  if (!offsets) return -1;
  // Each resized array is stored at once, since the old block may be gone. The group count changes
  // last, so a later failure does not add a half-built group.
  motion->group_offsets = offsets;
  if (g == 0) offsets[0] = 0;
  auto* owners = static_cast<int32_t*>(Heap_realloc(motion->group_owners, (uint64_t(g) + 1) * sizeof(int32_t)));
  if (!owners) return -1;
  motion->group_owners = owners;
  const uint64_t first = offsets[g];
  auto* weights =
      static_cast<float*>(Heap_realloc(motion->default_weights, (first + count + 1) * sizeof(float)));
  if (!weights) return -1;
  motion->default_weights = weights;
  if (initial) {
    std::memcpy(weights + first, initial, uint64_t(count) * sizeof(int32_t));
  } else {
    std::memset(weights + first, 0, uint64_t(count) * sizeof(float));
  }
  offsets[g + 1] = uint32_t(first + count);
  owners[g] = owner;
  motion->weight_group_count = g + 1;
  return int32_t(g);
}

void AnimClip_init(AnimClip* clip) {
  if (clip) std::memset(static_cast<void*>(clip), 0, sizeof(AnimClip));
}

int AnimClip_set_name(AnimClip* clip, const char* name) {
  if (!clip) return 0;
  return StoreName(&clip->name, name);
}

// Copies the keys into a new track, or returns null. The returned pointer goes into the track
// array and is valid only until a later call grows that array.
AnimTrack* AnimClip_add_track(AnimClip* clip, uint32_t target, uint8_t kind, uint8_t interpolation,
                              uint16_t components, uint32_t key_count, const float* times, const float* values) {
  if (!clip || key_count == 0 || components == 0 || !times || !values) return nullptr;
  if (clip->track_count == clip->track_capacity) {
    const uint32_t capacity = clip->track_capacity == 0 ? kTrackArrayFirstCapacity : clip->track_capacity * 2;
    auto* tracks = static_cast<AnimTrack*>(Heap_realloc(clip->tracks, uint64_t(capacity) * sizeof(AnimTrack)));
    if (!tracks) return nullptr;
    clip->tracks = tracks;
    clip->track_capacity = capacity;
  }
  // Interpolation 2 stores three sets of values per key, so 4 keys of 3 components take 36 floats
  // instead of 12.
  const uint64_t value_count = uint64_t(key_count) * components * (interpolation == 2 ? 3u : 1u);
  auto* t = static_cast<float*>(Heap_alloc(uint64_t(key_count) * sizeof(float)));
  auto* v = static_cast<float*>(Heap_alloc(value_count * sizeof(float)));
  if (!t || !v) {
    Heap_free(t);
    Heap_free(v);
    return nullptr;
  }
  std::memcpy(t, times, uint64_t(key_count) * sizeof(float));
  std::memcpy(v, values, value_count * sizeof(float));
  // The count advances only after both copies exist, so a failed allocation adds no track.
  AnimTrack& track = clip->tracks[clip->track_count++];
  track.target = target;
  track.kind = kind;
  track.interpolation = interpolation;
  track.components = components;
  track.key_count = key_count;
  track.times = t;
  track.values = v;
  track.inverse_step = 0.0f;
  return &track;
}

// Derives the clip's time range and each track's inverse_step; run it after the last track is
// added. It reads only the first and last key for the range, so key times must ascend.
void AnimClip_finish(AnimClip* clip) {
  if (!clip) return;
  if (clip->track_count == 0) {
    clip->start = clip->end = 0.0f;
    return;
  }
  float start = FLT_MAX, end = -FLT_MAX;
  for (uint32_t i = 0; i < clip->track_count; ++i) {
    AnimTrack& track = clip->tracks[i];
    const float first = track.times[0], last = track.times[track.key_count - 1];
    // fmin/fmax skip a NaN key time.
    start = std::fmin(start, first);
    end = std::fmax(end, last);
    track.inverse_step = 0.0f;
    const uint32_t n = track.key_count;
    // Two keys form a single segment, which needs no index computed from the time.
    if (n < 3) continue;
    const float step = (track.times[n - 1] - track.times[0]) / float(n - 1);
    if (!(step > 0.0f)) continue;
    bool even = true;
    for (uint32_t k = 1; k < n && even; ++k)
      even = std::fabs(track.times[k] - (track.times[0] + float(k) * step)) <= kEvenKeyTolerance * step;
    // Keys at 0, 0.5 and 1 give a step of 0.5 and an inverse of 2. A middle key at 0.5004 still
    // passes the tolerance of 0.0005, one at 0.501 does not. A value of 0 sends sampling to the
    // binary search.
    if (even) track.inverse_step = 1.0f / step;
  }
  clip->start = start;
  clip->end = end;
}

}  // namespace brim
