// Releasing motion records: skeleton, clips, skins and shape sets.
#include <cstdlib>
#include <cstring>

#include "io/scene/scene.h"
#include "runtime/heap/heap.h"

namespace brim {

// Tears a motion record down from the inside out: what an element owns goes first, then the array
// holding it, and the fields are zeroed at the end. Strings, skeleton blocks and track data go
// back to the engine heap, while the clip, skin and shape-set arrays go through free(); the two
// must not be mixed. ObjectsIO_motion_free drives the whole release and starts with Skel_free,
// which finishes in Skel_clear.
void Skel_clear(ObjectsIOMotion* motion) {
  if (!motion) return;
  motion->joint_count = 0;
  motion->parents = nullptr;
  motion->names = nullptr;
  motion->rest_poses = nullptr;
  motion->weight_group_count = 0;
  motion->group_offsets = nullptr;
  motion->group_owners = nullptr;
  motion->default_weights = nullptr;
}

void Skel_free(ObjectsIOMotion* motion) {
  if (!motion) return;
  if (motion->names) {
    for (uint32_t j = 0; j < motion->joint_count; ++j) Heap_free(motion->names[j]);
  }
  Heap_free(motion->names);
  Heap_free(motion->parents);
  Heap_free(motion->rest_poses);
  Heap_free(motion->group_offsets);
  Heap_free(motion->group_owners);
  Heap_free(motion->default_weights);
  // Comes last because it zeroes joint_count and names, which the loop above reads; the nulls it
  // leaves keep a second call from releasing the same blocks again.
  Skel_clear(motion);
}

// The clip's own storage is not released here, since clips sit side by side in one array that
// ObjectsIO_motion_free frees whole.
void AnimClip_free(AnimClip* clip) {
  if (!clip) return;
  if (clip->tracks) {
    for (uint32_t t = 0; t < clip->track_count; ++t) {
      Heap_free(clip->tracks[t].times);
      Heap_free(clip->tracks[t].values);
    }
  }
  Heap_free(clip->tracks);
  Heap_free(clip->name);
  std::memset(static_cast<void*>(clip), 0, sizeof(AnimClip));
}

void ObjectsIO_motion_free(ObjectsIOMotion* motion) {
  if (!motion) return;
  Skel_free(motion);

  if (motion->clips) {
    for (uint64_t i = 0; i < motion->clip_count; ++i) AnimClip_free(&motion->clips[i]);
  }
  std::free(motion->clips);

  if (motion->skins) {
    for (uint64_t i = 0; i < motion->skin_count; ++i) {
      MotionSkin& skin = motion->skins[i];
      Heap_free(skin.name);
      std::free(skin.joints);
      std::free(skin.inverse_binds);
    }
  }
  std::free(motion->skins);

  if (motion->shape_sets) {
    for (uint64_t i = 0; i < motion->shape_set_count; ++i) {
      MeshMotionBinding& set = motion->shape_sets[i];
      // Without a name array there is nothing more to release for this set, whatever morph_count
      // says.
      if (!set.morph_names) continue;
      for (uint32_t k = 0; k < set.morph_count; ++k) Heap_free(set.morph_names[k]);
      std::free(set.morph_names);
    }
  }
  std::free(motion->shape_sets);

  std::memset(static_cast<void*>(motion), 0, sizeof(ObjectsIOMotion));
}

}  // namespace brim
