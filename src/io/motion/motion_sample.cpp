// Sampling tracks, blending clips into poses and the joints' world
// transforms.
#include <cstring>

#include "io/motion/motion.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

// Joint channels fit in this many values, so sampling them never allocates.
constexpr uint32_t kLocalSampleValues = 64;

// Segment i and fraction f of time x. `before` is true at or before the
// first key and for a NaN time, which never compares above it.
struct Segment {
  uint32_t i;
  float f;
  bool before;
};

// Requires at least one key. For a single key the result is segment 0, which has no end key, so
// callers must handle that case before they read key i + 1.
Segment FindSegment(const AnimTrack& track, float x) {
  const float* q = track.times;
  const uint32_t last = track.key_count - 1;
  if (!(x > q[0]) || last == 0) return {0, 0.0f, !(x > q[0])};
  // At or past the end the last segment is returned with fraction 1, so key i + 1 still exists: 5
  // keys give segment 3.
  if (x >= q[last]) return {last - 1, 1.0f, false};
  uint32_t i;
  if (track.inverse_step > 0.0f) {
    const float d = (x - q[0]) * track.inverse_step;
    // The bound is tested before the cast because converting a float too large for uint32_t is
    // undefined. With keys 0, 0.5, 1 and x = 0.7, d is 1.4 and the guess is segment 1. The loops
    // below correct the guess by comparing real key times, as keys may sit slightly off the grid.
    i = d >= float(last) ? last - 1 : uint32_t(d);
    if (i >= last) i = last - 1;
    while (i > 0 && x < q[i]) --i;
    while (i + 1 < last && x >= q[i + 1]) ++i;
  } else {
    // The search keeps q[lo] <= x < q[hi]. When keys share a time it ends on the later one: times
    // 0, 1, 1, 2 with x = 1 give segment 2.
    uint32_t lo = 0, hi = last;
    while (hi - lo > 1) {
      const uint32_t mid = (lo + hi) / 2;
      if (x < q[mid]) {
        hi = mid;
      } else {
        lo = mid;
      }
    }
    i = lo;
  }
  const float span = q[i + 1] - q[i];
  return {i, span > 0.0f ? (x - q[i]) / span : 0.0f, false};
}

}  // namespace

// Writes `components` floats to out, holding the end keys outside the key range. On missing data
// it returns without touching out.
void AnimTrack_sample(const AnimTrack* track, float time, float* out) {
  if (!track || !out || track->key_count == 0 || !track->times || !track->values) return;
  const uint32_t a = track->components;
  const uint32_t last = track->key_count - 1;
  const Segment seg = FindSegment(*track, time);
  const bool quat = track->kind == 1 && a == 4;
  const float* v = track->values;

  if (track->interpolation == 2) {
    // Each cubic key stores its incoming tangent, its value and its outgoing tangent, each of a
    // floats. With a = 3, key 2 starts at float 18 and its value at 21.
    const uint32_t stride = 3 * a;
    if (last == 0 || seg.before) {
      std::memcpy(out, v + a, a * sizeof(float));
    } else if (time >= track->times[last]) {
      std::memcpy(out, v + uint64_t(last) * stride + a, a * sizeof(float));
    } else {
      const float t = seg.f, t2 = t * t, t3 = t2 * t;
      // Tangents are slopes per unit of time, so the Hermite sum scales them by the segment's
      // length. At t = 0.5 the weights are 0.5, 0.125, 0.5 and -0.125.
      const float d = track->times[seg.i + 1] - track->times[seg.i];
      const float h00 = 2 * t3 - 3 * t2 + 1, h10 = t3 - 2 * t2 + t, h01 = 3 * t2 - 2 * t3, h11 = t3 - t2;
      const float* k0 = v + uint64_t(seg.i) * stride;
      const float* k1 = k0 + stride;
      for (uint32_t j = 0; j < a; ++j)
        out[j] = h00 * k0[a + j] + h10 * d * k0[2 * a + j] + h01 * k1[a + j] + h11 * d * k1[j];
    }
    // Summing component by component does not keep unit length.
    if (quat) Quat_normalize(out);
    return;
  }

  if (track->interpolation == 0 || last == 0) {
    // The last key needs its own test, because past the end FindSegment reports the segment before
    // it: with 4 keys seg.i is 2, but key 3 must be held.
    const uint32_t k = time >= track->times[last] ? last : seg.i;
    std::memcpy(out, v + uint64_t(k) * a, a * sizeof(float));
    return;
  }

  const float* k0 = v + uint64_t(seg.i) * a;
  const float* k1 = k0 + a;
  if (quat) {
    Quat_slerp(k0, k1, seg.f, out);
    return;
  }
  for (uint32_t j = 0; j < a; ++j) out[j] = k0[j] + (k1[j] - k0[j]) * seg.f;
}

// Only zeroes the struct and frees nothing, so use it on a new pose. AnimTrack_pose_copy needs
// this first, as it reallocates the pointers it finds.
void SkelPose_init(SkelPose* pose) {
  if (pose) std::memset(static_cast<void*>(pose), 0, sizeof(SkelPose));
}

void SkelPose_free(SkelPose* pose) {
  if (!pose) return;
  Heap_free(pose->poses);
  Heap_free(pose->weights);
  SkelPose_init(pose);
}

// Sets the pose to the motion's rest poses and default weights, reallocating only when the sizes
// differ or no poses exist. Run it before blending each frame, since blending starts from what the
// pose already holds.
int AnimTrack_pose_copy(SkelPose* pose, const ObjectsIOMotion* motion) {
  if (!pose || !motion) return 0;
  const uint32_t w =
      motion->weight_group_count > 0 && motion->group_offsets ? motion->group_offsets[motion->weight_group_count] : 0;
  if (pose->joint_count != motion->joint_count || pose->weight_count != w || !pose->poses) {
    auto* poses =
        static_cast<JointPose*>(Heap_realloc(pose->poses, (uint64_t(motion->joint_count) + 1) * sizeof(JointPose)));
    if (!poses) return 0;
    pose->poses = poses;
    auto* weights = static_cast<float*>(Heap_realloc(pose->weights, (uint64_t(w) + 1) * sizeof(float)));
    if (!weights) return 0;
    pose->weights = weights;
    pose->joint_count = motion->joint_count;
    pose->weight_count = w;
  }
  if (motion->joint_count > 0) std::memcpy(pose->poses, motion->rest_poses, motion->joint_count * sizeof(JointPose));
  if (w > 0) std::memcpy(pose->weights, motion->default_weights, w * sizeof(float));
  return 1;
}

void AnimClip_blend(SkelPose* pose, const ObjectsIOMotion* motion, const AnimClip* clip, float time, float weight) {
  if (!pose || !motion || !clip || !(weight > 0.0f) || clip->track_count == 0) return;
  float local[kLocalSampleValues];
  for (uint32_t t = 0; t < clip->track_count; ++t) {
    const AnimTrack& track = clip->tracks[t];
    float* dest = nullptr;
    switch (track.kind) {
      case 3:
        // The track must cover its group exactly, otherwise it is skipped. The pose must have been
        // sized from this same motion for the offsets to fit its weights.
        if (track.target < motion->weight_group_count &&
            motion->group_offsets[track.target + 1] - motion->group_offsets[track.target] == track.components)
          dest = pose->weights + motion->group_offsets[track.target];
        break;
      case 0:
        if (track.target < pose->joint_count && track.components == 3) dest = pose->poses[track.target].translation;
        break;
      case 1:
        if (track.target < pose->joint_count && track.components == 4) dest = pose->poses[track.target].rotation;
        break;
      case 2:
        if (track.target < pose->joint_count && track.components == 3) dest = pose->poses[track.target].scale;
        break;
      default:
        break;
    }
    if (!dest) continue;
    float* sample = local;
    // Joint channels have 3 or 4 components, so only large weight groups reach the heap. If that
    // allocation fails, the group keeps its current weights and the other tracks still apply.
    if (track.components > kLocalSampleValues) {
      sample = static_cast<float*>(Heap_alloc(uint64_t(track.components) * sizeof(float)));
      if (!sample) continue;
    }
    AnimTrack_sample(&track, time, sample);
    if (weight >= 1.0f) {
      std::memcpy(dest, sample, track.components * sizeof(float));
    } else if (track.kind == 1) {
      Quat_slerp(dest, sample, weight, dest);
    } else {
      for (uint32_t j = 0; j < track.components; ++j) dest[j] += (sample[j] - dest[j]) * weight;
    }
    if (sample != local) Heap_free(sample);
  }
}

void AnimTrack_sample_all(SkelPose* pose, const ObjectsIOMotion* motion, const AnimClip* clip, float time) {
  AnimClip_blend(pose, motion, clip, time, 1.0f);
}

// A parent's transform is read from out while the loop runs, so parents must have lower indices
// than their children. poses and out each need joint_count entries.
void Skel_world_transforms(const ObjectsIOMotion* motion, const JointPose* poses, Xform3x4* out) {
  if (!motion || !poses || !out) return;
  for (uint32_t i = 0; i < motion->joint_count; ++i) {
    Xform3x4 local;
    Xform_from_trs(poses[i].translation, poses[i].rotation, poses[i].scale, &local);
    const int32_t p = motion->parents[i];
    if (p < 0) {
      out[i] = local;
    } else {
      Xform_multiply(&out[p], &local, &out[i]);
    }
  }
}

}  // namespace brim
