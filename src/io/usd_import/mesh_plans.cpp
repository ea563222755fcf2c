// Mesh plans: which primvars of a world mesh are usable, and the parts the
// mesh is cut into by material entry, UDIM tile and source material.
#include <cstring>
#include <vector>

#include "io/usd_import/usd_import.h"
#include "materialx/udim/udim.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

// Below this total of points plus corners the plans are prepared inline.
constexpr uint64_t kPlanMinTotalCost = 16384;
constexpr int32_t kFirstUdimTile = 1001;

// Interpolations other than these three map to no domain, and CheckView then clears the primvar. A
// value that is constant over the mesh therefore never reaches the plan as a view.
uint32_t DomainOf(uint32_t interpolation) {
  switch (interpolation) {
    case kBrimUsdInterpVertex:
      return kUsdDomainPoint;
    case kBrimUsdInterpFaceVarying:
      return kUsdDomainCorner;
    case kBrimUsdInterpUniform:
      return kUsdDomainFace;
    default:
      return kUsdDomainNone;
  }
}

// The view borrows the record's arrays and copies nothing, so the mesh record has to outlive it.
// The result is unchecked until CheckView has run on it.
UsdPrimvarView ViewOf(const BrimUsdPrimvarView& p) {
  UsdPrimvarView v{};
  v.values = p.values;
  v.value_count = p.element_count;
  v.components = p.component_count;
  v.domain = DomainOf(p.interpolation);
  // Negative indices turn huge here and fail the range check.
  v.indices = reinterpret_cast<const uint32_t*>(p.indices);
  v.index_count = p.indices ? p.index_count : 0;
  return v;
}

// Clears the view unless it fits the mesh: values and a domain, one element
// per point, corner or face, indices inside the values, enough components.
void CheckView(UsdPrimvarView* v, uint64_t points, uint64_t corners, uint64_t faces, uint32_t min_components,
               bool exact_components) {
  bool ok = v->values && v->domain != kUsdDomainNone && v->components != 0;
  if (ok) {
    // An indexed primvar is measured by its indices, not its values. A cube has 8 points, 24
    // corners and 6 faces, so a corner primvar with 14 values and 24 indices fits.
    const uint64_t elements = v->indices ? v->index_count : v->value_count;
    const uint64_t want = v->domain == kUsdDomainPoint ? points : v->domain == kUsdDomainCorner ? corners : faces;
    ok = elements == want;
  }
  if (ok && v->indices) {
    for (uint64_t i = 0; i < v->index_count && ok; ++i) ok = v->indices[i] < v->value_count;
  }
  // Normals ask for exactly 3 components. UVs and colours pass a minimum, so a 4-component colour
  // is accepted and readers must step by the view's own component count.
  if (ok) ok = exact_components ? v->components == min_components : v->components >= min_components;
  // A cleared view has null values, which is what the tile pass tests before it reads UVs.
  if (!ok) *v = UsdPrimvarView{};
}

bool InMaterialRange(const UsdMaterialIndex* index, int32_t m) {
  return index && m >= 0 && uint64_t(m) < index->material_count;
}

// Tells whether faces of this material must be sorted by UDIM tile: it has several variants, or a
// single variant whose key is above zero. An index outside the material table, such as -1 for no
// material, gives false.
bool TileTest(const UsdMaterialIndex* index, int32_t m) {
  if (!InMaterialRange(index, m)) return false;
  if (index->variant_count[m] > 1) return true;
  const BrimUsdWorldMaterial& record = index->materials[m];
  return record.variant_count == 1 && record.variant_keys && record.variant_keys[0] > 0;
}

int32_t FirstEntry(const UsdMaterialIndex* index, int32_t m) {
  return InMaterialRange(index, m) ? int32_t(index->first_entry[m]) : -1;
}

}  // namespace

// Fills one plan from its mesh record in order: face offsets, checked primvars, then parts. Early
// returns leave has_parts untouched, so it must be 0 on entry, as it should be in a freshly
// assigned plan. plan->mesh must be set before the call.
void UsdMeshPlan_prepare(UsdMeshPlan* plan, const UsdMaterialIndex* index) {
  const BrimUsdMeshRecord* mesh = plan ? plan->mesh : nullptr;
  if (!mesh) return;
  const uint64_t n = mesh->face_count, P = mesh->point_count;
  if (n == 0 || P == 0 || !mesh->face_vertex_counts) return;

  plan->face_offsets.resize(n + 1);
  plan->face_offsets[0] = 0;
  plan->degenerate_faces = 0;
  for (uint64_t i = 0; i < n; ++i) {
    const int32_t c = mesh->face_vertex_counts[i];
    // Running sum of corner counts, with negative counts taken as 0. Counts 4, 3, -1 give offsets
    // 0, 4, 7, 7, so face i owns the corners from offset i up to offset i + 1.
    plan->face_offsets[i + 1] = plan->face_offsets[i] + uint32_t(c > 0 ? c : 0);
    if (c < 3) ++plan->degenerate_faces;
  }
  const uint64_t K = mesh->face_vertex_index_count;

  plan->normals = ViewOf(mesh->normals);
  plan->uvs = UsdPrimvarView{};
  // A negative or too large set number leaves the UV view empty, and CheckView then keeps it
  // empty.
  if (mesh->primary_uv_set >= 0 && uint32_t(mesh->primary_uv_set) < mesh->uv_set_count && mesh->uv_sets) {
    const BrimUsdPrimvarView& set = mesh->uv_sets[mesh->primary_uv_set];
    if (set.values && set.element_count) plan->uvs = ViewOf(set);
  }
  plan->colours = ViewOf(mesh->display_color);
  CheckView(&plan->normals, P, K, n, 3, true);
  CheckView(&plan->uvs, P, K, n, 2, false);
  CheckView(&plan->colours, P, K, n, 3, false);

  // One tiled material, on the mesh or on a subset, is enough to need tiles, so the search stops
  // at the first hit.
  bool needs_tiles = TileTest(index, mesh->material);
  for (uint32_t s = 0; s < mesh->subset_count && !needs_tiles; ++s) needs_tiles = TileTest(index, mesh->subsets[s].material);

  plan->parts.clear();
  plan->face_parts.clear();
  // Without subsets, holes or tiles the whole mesh is one part. face_parts stays empty on this
  // path, so a reader must not index it by face without checking its size.
  if (!needs_tiles && mesh->subset_count == 0 && mesh->hole_count == 0) {
    plan->parts.push_back(UsdMeshPart{FirstEntry(index, mesh->material), 0.0f, 0.0f, mesh->material, 0});
    plan->has_parts = 1;
    return;
  }

  // Scratch from the worker's own engine heap: plans run side by side, and
  // fresh system pages for every large mesh would serialise them.
  HeapScope scratch;
  int32_t* face_material = scratch.alloc_array<int32_t>(n);
  if (!face_material) return;
  for (uint64_t f = 0; f < n; ++f) face_material[f] = mesh->material;
  // Later subsets overwrite earlier ones: a face listed in subsets 0 and 1 ends with the material
  // of subset 1. Faces in no subset keep the mesh material, and face numbers out of range are
  // ignored.
  for (uint32_t s = 0; s < mesh->subset_count; ++s) {
    const BrimUsdMeshSubset& subset = mesh->subsets[s];
    for (uint32_t k = 0; k < subset.index_count; ++k) {
      const int32_t f = subset.indices[k];
      if (f >= 0 && uint64_t(f) < n) face_material[f] = subset.material;
    }
  }

  int32_t* face_tiles = nullptr;
  const UsdPrimvarView& uv = plan->uvs;
  // The corner list must cover every face's corners for the tile pass.
  float* pairs = needs_tiles && uv.values && plan->face_offsets[n] <= K ? scratch.alloc_array<float>(K * 2) : nullptr;
  if (pairs) {
    for (uint64_t f = 0; f < n; ++f) {
      for (uint32_t k = plan->face_offsets[f]; k < plan->face_offsets[f + 1]; ++k) {
        // Picks the primvar element for corner k: the corner's point, the corner itself or its
        // face. A negative point index becomes huge through the unsigned cast and fails the range
        // tests below.
        uint64_t e = uv.domain == kUsdDomainPoint ? uint64_t(uint32_t(mesh->face_vertex_indices[k]))
                     : uv.domain == kUsdDomainCorner ? k
                                                     : f;
        // An element beyond the index list is set to value_count, which the next test rejects, so
        // that corner gets UV (0, 0) instead of a read out of bounds.
        if (uv.indices) e = e < uv.index_count ? uv.indices[e] : uv.value_count;
        const float* value = e < uv.value_count ? uv.values + e * uv.components : nullptr;
        pairs[2 * k] = value ? value[0] : 0.0f;
        pairs[2 * k + 1] = value ? value[1] : 0.0f;
      }
    }
    UdimTiles tiles{};
    face_tiles = scratch.alloc_array<int32_t>(n);
    if (face_tiles && Mtlx_udim_tiles_from_uvs(pairs, plan->face_offsets.data(), n, &tiles)) {
      // Faces the tile lists don't mention stay on the first tile. The lists are packed: tile t
      // owns the faces from tile_offsets[t] up to tile_offsets[t + 1].
      for (uint64_t f = 0; f < n; ++f) face_tiles[f] = kFirstUdimTile;
      for (uint64_t t = 0; t < tiles.tile_count; ++t)
        for (uint32_t j = tiles.tile_offsets[t]; j < tiles.tile_offsets[t + 1]; ++j) face_tiles[tiles.faces[j]] = tiles.tile_ids[t];
      plan->straddling_faces = uint32_t(tiles.border_faces);
      Mtlx_udim_tiles_free(&tiles);
    } else {
      // Without tiles the faces are still grouped, by material alone, using the material's first
      // entry and no UV offset.
      face_tiles = nullptr;
    }
    scratch.free(pairs);
  }

  plan->face_parts.assign(n, 0);
  // Holes are marked -1 before the grouping loop, which keeps the mark and gives those faces no
  // part.
  for (uint32_t h = 0; h < mesh->hole_count; ++h) {
    const int32_t f = mesh->hole_indices[h];
    if (f >= 0 && uint64_t(f) < n) plan->face_parts[f] = -1;
  }
  // Parts are numbered in the order their first face appears, so the same input gives the same
  // numbering.
  for (uint64_t j = 0; j < n; ++j) {
    if (plan->face_parts[j] == -1 || mesh->face_vertex_counts[j] < 3) {
      plan->face_parts[j] = -1;
      continue;
    }
    const int32_t m = face_material[j];
    UsdMeshPart part{FirstEntry(index, m), 0.0f, 0.0f, m, 0};
    if (face_tiles && TileTest(index, m)) {
      const int32_t w = face_tiles[j];
      const BrimUsdWorldMaterial& record = index->materials[m];
      int32_t chosen = 0;
      // Variants of a material occupy consecutive entries, so the matching position is added to
      // the first entry. With no matching key the position stays 0.
      for (uint32_t v = 0; v < record.variant_count; ++v)
        if (record.variant_keys && record.variant_keys[v] == w) chosen = int32_t(v);
      part.material += chosen;
      // The offsets shift the face's tile back to the unit square. Tile 1013 is 12 past the first:
      // 12 % 10 gives u -2, and 12 / -10 truncates to v -1.
      part.u_offset = float(-((w - kFirstUdimTile) % 10));
      part.v_offset = float((w - kFirstUdimTile) / -10);
      part.tile = w;
    }
    int32_t found = -1;
    for (size_t p = 0; p < plan->parts.size() && found < 0; ++p) {
      const UsdMeshPart& q = plan->parts[p];
      // The tile number needs no comparison because the offsets already tell tiles apart. The
      // source material does: two materials outside the table share entry -1 but must remain
      // separate parts.
      if (q.material == part.material && q.u_offset == part.u_offset && q.v_offset == part.v_offset &&
          q.source_material == part.source_material)
        found = int32_t(p);
    }
    if (found < 0) {
      found = int32_t(plan->parts.size());
      plan->parts.push_back(part);
    }
    plan->face_parts[j] = found;
  }
  // A mesh made up solely of holes and faces with fewer than 3 corners ends without parts.
  plan->has_parts = plan->parts.empty() ? 0 : 1;
}

// Worker callback for the half-open range lo to hi. It writes just the plans in its range and
// shares the material index, which preparation only reads.
void UsdMeshPlan_prepare_range(void* context, uint32_t, uint64_t lo, uint64_t hi) {
  auto* range = static_cast<UsdMeshPlanRange*>(context);
  for (uint64_t i = lo; i < hi; ++i) UsdMeshPlan_prepare(&range->plans[i], range->index);
}

// Gives one plan per world mesh at the same position. Plans keep pointers into the world's mesh
// array, so the world must live as long as they are used. A null world gives an empty list.
void UsdMeshPlan_prepare_all(const BrimUsdWorld* world, const UsdMaterialIndex* index, std::vector<UsdMeshPlan>* plans) {
  const uint64_t count = world ? BrimUsdWorld_mesh_count(world) : 0;
  const BrimUsdMeshRecord* meshes = world ? BrimUsdWorld_meshes(world) : nullptr;
  plans->assign(count, UsdMeshPlan{});
  std::vector<uint64_t> costs(count);
  for (uint64_t i = 0; i < count; ++i) {
    (*plans)[i].mesh = &meshes[i];
    // Widened to 64 bits before adding, so two large counts cannot wrap.
    costs[i] = uint64_t(meshes[i].point_count) + meshes[i].face_vertex_index_count;
  }
  if (count == 0) return;
  ParallelItemOptions options{};
  options.costs = costs.data();
  options.sort_by_cost = 1;
  options.min_total_cost = kPlanMinTotalCost;
  // The range and the cost array are locals, so the parallel call must have finished with them
  // before this function returns.
  UsdMeshPlanRange range{plans->data(), index};
  Parallel_for_each_weighted(count, &options, UsdMeshPlan_prepare_range, &range);
}

}  // namespace brim
