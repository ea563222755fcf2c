// The node walk: prims depth-first, each before its children, children in
// child order. An explicit stack stands in for recursion, since composed
// paths may be tens of thousands of levels deep.
#include <cstring>
#include <deque>
#include <vector>

#include "runtime/math/math.h"
#include "usd/stage/stage.h"
#include "usd/world_geometry/world_geometry.h"

namespace brim {

namespace {

// Walks a prim subtree with an explicit stack of frames, each holding a prim, its parent's world
// matrix and the inherited state. A popped prim is filtered, then its visibility, purpose and
// world matrix are worked out, it is handed over by kind, and its children are pushed with the
// updated state. Because children are pushed last, leaving the loop body early drops the whole
// subtree. Results go to the state's collector when it has one, otherwise to the context's lists,
// and a point instancer calls back into this walk for its prototypes.
constexpr double kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Matrix and state are held by value, so a frame stays valid after its parent's frame has been
// popped and the stack has grown.
struct WalkFrame {
  int32_t prim;
  double parent[16];
  BrimUsdWalkState state;
};

uint32_t prim_kind(const BrimUsdWorldContext* context, uint32_t type) {
  const BrimUsdWorldTokens& tk = context->tokens;
  // A token the stage lacks is 0, so without this return an untyped prim would match any such
  // token below.
  if (type == 0) return kBrimUsdPrimKindOther;
  if (type == tk.Mesh || BrimUsdWorld_is_gprim_type(context, type)) return kBrimUsdPrimKindMesh;
  if (type == tk.PointInstancer) return kBrimUsdPrimKindPointInstancer;
  if (BrimUsdWorld_is_light_type(context, type)) return kBrimUsdPrimKindLight;
  if (type == tk.BasisCurves || type == tk.NurbsCurves) return kBrimUsdPrimKindCurves;
  if (type == tk.Camera) return kBrimUsdPrimKindCamera;
  return kBrimUsdPrimKindOther;
}

// The member pointer picks which info counter to raise; with no world attached nothing is counted.
void count_skipped(BrimUsdWorldContext* context, uint32_t BrimUsdWorldInfo::*counter) {
  if (context->world) ++(context->world->info.*counter);
}

// Whether the parent's subtree holds a prim whose own purpose is render;
// computed once per parent.
bool subtree_has_render(BrimUsdWorldContext* context, int32_t parent) {
  // A negative answer is cached too, so many proxy siblings cost one scan of their parent's
  // subtree.
  auto found = context->proxy_cache.find(parent);
  if (found != context->proxy_cache.end()) return found->second != 0;
  uint8_t answer = 0;
  BrimUsdPrimInfo info{};
  const uint32_t render = context->tokens.render;
  if (render != 0 && BrimUsdStage_prim_info(context->stage, parent, &info) == 1) {
    // Relies on descendants being numbered directly after their ancestor, with subtree_size
    // counting the ancestor itself: parent 10 with size 4 scans 11, 12 and 13. The sum is 64-bit
    // so it cannot overflow int32_t.
    const int64_t end = int64_t(parent) + info.subtree_size;
    for (int64_t p = int64_t(parent) + 1; p < end; ++p) {
      if (BrimUsdWorld_read_token(context, int32_t(p), context->tokens.purpose) == render) {
        answer = 1;
        break;
      }
    }
  }
  context->proxy_cache.emplace(parent, answer);
  return answer != 0;
}

// Pushes the children of `parent` so that the first child is popped first.
void push_children(BrimUsdWorldContext* context, int32_t parent, const double matrix[16], const BrimUsdWalkState& state,
                   std::vector<WalkFrame>* stack, std::vector<int32_t>* scratch) {
  scratch->clear();
  BrimUsdPrimInfo info{};
  if (BrimUsdStage_prim_info(context->stage, parent, &info) != 1) return;
  // A negative index ends the sibling list. If a child's info cannot be read, that child is still
  // kept but the siblings after it are unreachable.
  for (int32_t child = info.first_child; child >= 0;) {
    scratch->push_back(child);
    BrimUsdPrimInfo ci{};
    if (BrimUsdStage_prim_info(context->stage, child, &ci) != 1) break;
    child = ci.next_sibling;
  }
  // Siblings link forward only, so they are gathered first and pushed backwards: children 5, 8, 9
  // go on as 9, 8, 5 and pop as 5, 8, 9.
  for (size_t i = scratch->size(); i-- > 0;) {
    stack->push_back(WalkFrame{(*scratch)[i], {}, state});
    std::memcpy(stack->back().parent, matrix, sizeof(double) * 16);
  }
}

}  // namespace

void BrimUsdWorld_walk_prim(BrimUsdWorldContext* context, int32_t root, const double parent[16],
                            const BrimUsdWalkState* state) {
  const BrimUsdWorldTokens& tk = context->tokens;
  // Chain entries stay until the walk ends, so every frame below an
  // instance can point at its entry.
  std::deque<BrimUsdInstanceChain> chains;
  std::vector<WalkFrame> stack;
  std::vector<int32_t> children;
  stack.push_back(WalkFrame{root, {}, *state});
  std::memcpy(stack.back().parent, parent, sizeof(double) * 16);
  while (!stack.empty()) {
    if (context->cancelled) return;
    // Must be a copy: the pop destroys the stack's element, and s below refers into this frame
    // until the iteration ends.
    const WalkFrame frame = stack.back();
    stack.pop_back();
    const int32_t p = frame.prim;
    const BrimUsdWalkState& s = frame.state;
    BrimUsdPrimInfo info{};
    if (BrimUsdStage_prim_info(context->stage, p, &info) != 1) continue;
    if (!(info.flags & kBrimUsdPrimActive)) continue;
    if (!(info.flags & kBrimUsdPrimDefined) && !s.include_undefined) continue;
    // Abstract prims are passed over unless they belong to a prototype, where they are reached
    // through an instance.
    if ((info.flags & kBrimUsdPrimAbstract) && !(info.flags & kBrimUsdPrimInPrototype)) continue;
    const uint32_t type = info.type_name;
    if (type != 0 && (type == tk.Material || type == tk.Shader || type == tk.NodeGraph || type == tk.GeomSubset))
      continue;

    // Invisibility is inherited: once the state holds 0 the prim's own token is not read, so a
    // descendant cannot become visible again.
    uint32_t visible = s.visible;
    if (visible == 1 && tk.visibility != 0 && tk.invisible != 0 &&
        BrimUsdWorld_read_token(context, p, tk.visibility) == tk.invisible)
      visible = 0;
    // With the keep flag set the prim goes on with visible 0, which its entries and its children
    // then carry.
    if (visible == 0 && !(context->options.flags & kBrimUsdWorldKeepInvisible)) {
      count_skipped(context, &BrimUsdWorldInfo::skipped_invisible);
      continue;
    }

    // Only a purpose of 1 is refined by the prim's own token. Once an ancestor has set 2 (render)
    // or 4 (proxy), the value passes down unchanged and tokens below are not read.
    uint32_t purpose = s.purpose;
    if (purpose == 1 && tk.purpose != 0) {
      const uint32_t t = BrimUsdWorld_read_token(context, p, tk.purpose);
      if (t != 0 && t == tk.render) {
        purpose = 2;
      } else if (t != 0 && t == tk.guide) {
        count_skipped(context, &BrimUsdWorldInfo::skipped_purpose);
        continue;
      } else if (t != 0 && t == tk.proxy) {
        purpose = 4;
        // A proxy is dropped only where its parent's subtree also holds a render prim; otherwise
        // it is kept as the sole representation.
        if (info.parent >= 0 && subtree_has_render(context, info.parent)) {
          count_skipped(context, &BrimUsdWorldInfo::skipped_purpose);
          continue;
        }
      }
    }

    double local[16];
    int reset = 0;
    double world[16];
    const bool has_local = BrimUsdStage_local_transform(context->stage, p, context->time_code, 0, local, &reset) == 1;
    // Vectors are rows, so local stands left of parent: a local shift of 2 under a parent shift of
    // 10 gives 12, or 2 when the prim resets the transform stack. Without a local matrix the prim
    // takes the parent's matrix, or identity on reset.
    if (has_local && !reset) Mat4d_multiply(world, local, frame.parent);
    else if (has_local) std::memcpy(world, local, sizeof world);
    else if (reset) std::memcpy(world, kIdentity, sizeof world);
    else std::memcpy(world, frame.parent, sizeof world);

    const bool instance = (info.flags & kBrimUsdPrimInstance) && info.prototype != -1;
    const uint32_t kind = prim_kind(context, type);
    // When nodes are not recorded, as below an instance or in a point-instancer prototype, entries
    // keep the nearest recorded ancestor's node.
    int32_t w = s.walk_node;
    if (s.record_walk_nodes) {
      BrimUsdWalkNode node{uint32_t(p), s.walk_node, instance ? uint32_t(kBrimUsdPrimKindInstance) : kind,
                           visible, purpose, {}, 0};
      std::memcpy(node.world, world, sizeof world);
      // The index is taken before the push, so it is the new node's own position.
      w = int32_t(context->walk_nodes.size());
      context->walk_nodes.push_back(node);
    }
    BrimUsdWalkState d = s;
    d.walk_node = w;
    d.visible = visible;
    d.purpose = purpose;

    if (kind == kBrimUsdPrimKindMesh) {
      if (purpose == 1 || purpose == 2 || purpose == 4) BrimUsdWorld_add_mesh_prim(context, p, type, world, &d);
    } else if (kind == kBrimUsdPrimKindPointInstancer) {
      // Its children are its prototypes, which the reader walks itself.
      BrimUsdWorld_read_point_instancer(context, p, world, &d);
      // Skips the push at the end of the loop, so prototypes beneath the instancer are not also
      // emitted as ordinary children.
      continue;
    } else if (kind == kBrimUsdPrimKindLight || kind == kBrimUsdPrimKindCurves) {
      if (kind == kBrimUsdPrimKindLight) {
        BrimUsdLightEntry e{uint32_t(p), w, visible, {}};
        std::memcpy(e.world, world, sizeof world);
        (d.collector ? d.collector->lights : context->light_entries).push_back(e);
      } else {
        BrimUsdCurvesEntry e{uint32_t(p), w, visible, {}};
        std::memcpy(e.world, world, sizeof world);
        (d.collector ? d.collector->curves : context->curves_entries).push_back(e);
      }
      // Inside a point-instancer prototype w is the instancer's node, which
      // lights and curves alone must not keep.
      if (!d.collector) BrimUsdWorld_keep_walk_node(context, w);
    } else if (kind == kBrimUsdPrimKindCamera) {
      // Cameras are listed only where walk nodes are recorded, so those under instances or in
      // prototypes produce no entry.
      if (!d.collector && d.record_walk_nodes) {
        BrimUsdCameraEntry e{uint32_t(p), w, {}};
        std::memcpy(e.world, world, sizeof world);
        context->camera_entries.push_back(e);
        BrimUsdWorld_keep_walk_node(context, w);
      }
    }

    if (instance) {
      const int32_t q = BrimUsdStage_prototype_prim(context->stage, uint32_t(info.prototype));
      if (q == -1) continue;
      // Links to the enclosing instance's entry, giving nested instances a path from innermost to
      // outermost. The deque matters: push_back leaves references to existing elements valid,
      // which a vector would not.
      chains.push_back(BrimUsdInstanceChain{p, d.chain});
      BrimUsdWalkState e = d;
      e.chain = &chains.back();
      // A mode already set by an outer instancer or instance wins over the plain instance mode 1.
      e.instancing_mode = d.instancing_mode != 0 ? d.instancing_mode : 1;
      e.record_walk_nodes = 0;
      // The prototype's root is not visited itself: its children are pushed under the instance's
      // world matrix, so the instance prim stands in for that root.
      push_children(context, q, world, e, &stack, &children);
    } else {
      push_children(context, p, world, d, &stack, &children);
    }
  }
}

}  // namespace brim
