// Each material slot read once: its candidates tried in a fixed order, the
// first fully understood translation distilled and kept, and every failed
// attempt written into the note; the grey fallback when nothing works.
#include <cstring>

#include "runtime/heap/heap.h"
#include "usd/world_materials/world_materials.h"

namespace brim {

namespace {

// Turns one work record at a time into engine material entries, with a range body for parallel
// workers. A candidate becomes a MaterialX material, either through the shared document cache or
// from the prim's shader, and is distilled into a temporary record. Only the winner is moved into
// the world's record, so the entries of a losing attempt do not end up there. Workers share the
// document cache and the cancel state, each behind its own mutex, and every material index has its
// own record.
constexpr uint64_t kMtlxErrorBytes = 512;

std::string token_text(const brimusd::Stage* stage, uint32_t token) {
  const char* text = token ? BrimUsdStage_token_text(stage, token) : nullptr;
  return text ? text : "";
}

// Output token 0 counts as unconnected without asking the stage.
bool has_connection(BrimUsdWorldContext* context, int32_t prim, uint32_t output) {
  const BrimUsdTarget* targets = nullptr;
  return output != 0 && BrimUsdStage_attribute_connections(context->stage, prim, output, &targets) > 0;
}

// Gives back the entries and the MaterialX material a record holds. Nulling the pointer lets the
// same record be discarded again or refilled without a second free.
void discard(BrimUsdMaterialWork* work) {
  for (ObjectsIOAssetMaterial& entry : work->variants) BrimUsdWorld_material_entry_clear(&entry);
  work->variants.clear();
  Mtlx_material_free(work->mtlx);
  work->mtlx = nullptr;
}

// The document of the path, read once per build; a failed read is kept as
// null and reported only the first time.
const MtlxDocument* cached_document(BrimUsdWorldContext* context, const std::string& path, std::string* error) {
  // The lock is held across the read itself, so two workers wanting the same path cannot both
  // parse it. The price is that lookups of other documents wait too.
  OsLockGuard lock(&context->document_mutex);
  auto found = context->mtlx_documents.find(path);
  if (found != context->mtlx_documents.end()) return found->second;
  char buffer[kMtlxErrorBytes] = {};
  MtlxDocument* document = Mtlx_document_read(path.c_str(), buffer, sizeof buffer);
  context->mtlx_documents.emplace(path, document);
  if (document) context->world->documents.push_back(document);
  else *error = buffer;
  return document;
}

MtlxMaterial* document_material(BrimUsdWorldContext* context, const BrimUsdMaterialWork* r, std::string* error) {
  const MtlxDocument* document = cached_document(context, r->document_path, error);
  if (!document) return nullptr;
  char buffer[kMtlxErrorBytes] = {};
  // The material named by the record is tried first and the prim's own name second. With
  // document_material "Oak" and name "Wood", the lookup asks for Oak, then Wood; with no
  // document_material it asks for Wood once.
  const std::string& wanted = r->document_material.empty() ? r->name : r->document_material;
  MtlxMaterial* m = Mtlx_find_material(document, wanted.c_str(), buffer, sizeof buffer);
  if (!m && !r->document_material.empty()) {
    // Cleared so that the message of the first lookup cannot pass for that of the second.
    buffer[0] = '\0';
    m = Mtlx_find_material(document, r->name.c_str(), buffer, sizeof buffer);
  }
  *error = buffer;
  return m;
}

// The surface candidate's translation: a source-asset shader, else the network.
MtlxMaterial* surface_material(BrimUsdWorldContext* context, const BrimUsdMaterialWork* r,
                               BrimUsdMaterialCandidate* candidate, std::string* uv_set, std::string* error) {
  brimusd::Stage* stage = context->stage;
  const BrimUsdWorldTokens& tk = context->tokens;
  const BrimUsdTarget* targets = nullptr;
  if (BrimUsdStage_attribute_connections(stage, r->prim, candidate->surface, &targets) > 0) {
    const int32_t shader = targets[0].prim;
    // Only the first connection is looked at. A shader that carries an info id is left to the
    // network reader even if it also names a source asset.
    if (shader != -1 && tk.Shader && BrimUsdStage_prim_type(stage, shader) == tk.Shader &&
        BrimUsdWorld_read_token(context, shader, tk.info_id) == 0 && tk.sourceAsset &&
        BrimUsdWorld_read_token(context, shader, tk.info_implementationSource) == tk.sourceAsset) {
      // The kind changes here because a module shader can sit behind the plain surface or Arnold
      // output as well. The caller passes a copy of its candidate, so the list keeps the original
      // kind. uv_set stays empty on this path.
      candidate->kind = kBrimUsdMaterialMdl;
      return BrimUsdWorld_read_source_asset_shader(context, r->prim, shader, error);
    }
  }
  return BrimUsdWorld_read_material_network(context, r->prim, candidate->surface, candidate->displacement, uv_set,
                                            error);
}

}  // namespace

bool BrimUsdWorld_poll_cancel(BrimUsdWorldContext* context) {
  if (context->cancelled.load(std::memory_order_relaxed)) return true;
  if (!context->options.cancel) return false;
  OsLockGuard lock(&context->cancel_mutex);
  // Checked again under the lock: another worker may have been told to stop while this one waited,
  // and the callback is not asked again once it has said so. Relaxed order is enough for a flag
  // that only says stop.
  if (context->cancelled.load(std::memory_order_relaxed)) return true;
  if (context->options.cancel(context->options.user_data) != 0) {
    context->cancelled.store(1, std::memory_order_relaxed);
    return true;
  }
  return false;
}

void BrimUsdWorld_read_material(BrimUsdWorldContext* context, uint64_t index,
                                const BrimUsdMtlxReferenceTable* references) {
  BrimUsdMaterialWork& r = context->world->material_works[size_t(index)];
  brimusd::Stage* stage = context->stage;
  const BrimUsdWorldTokens& tk = context->tokens;
  // Prim -1 marks a record that comes from a document alone. Its name is taken before
  // document_material is cut down to its leaf below, so it keeps the full text.
  r.name = r.prim == -1 ? r.document_material : token_text(stage, BrimUsdStage_prim_name(stage, r.prim));

  std::vector<BrimUsdMaterialCandidate> candidates;
  if (r.prim != -1 && has_connection(context, r.prim, tk.outputs_mtlx_surface))
    candidates.push_back({kBrimUsdMaterialMtlxSurface, tk.outputs_mtlx_surface, tk.outputs_mtlx_displacement});
  bool document = !r.document_path.empty();
  // A document already set in the record wins over the reference table, which is consulted only
  // for records that have a prim.
  if (!document && r.prim != -1 && references) {
    auto ref = references->find(r.prim);
    if (ref != references->end()) {
      r.document_path = ref->second.document;
      r.document_material = BrimUsdWorld_path_leaf(ref->second.target);
      document = true;
    }
  }
  if (document) {
    r.document_material = BrimUsdWorld_path_leaf(r.document_material);
    candidates.push_back({kBrimUsdMaterialMtlxDocument, 0, 0});
  }
  if (r.prim != -1) {
    const BrimUsdMaterialCandidate surfaces[] = {
        {kBrimUsdMaterialSurface, tk.outputs_surface, tk.outputs_displacement},
        {kBrimUsdMaterialArnold, tk.outputs_arnold_surface, 0},
        {kBrimUsdMaterialMdl, tk.outputs_mdl_surface, 0},
    };
    // Array order is preference order, so the plain surface is tried before Arnold, and Arnold
    // before MDL. Unconnected outputs never become candidates and leave no line in the note.
    for (const BrimUsdMaterialCandidate& c : surfaces)
      if (has_connection(context, r.prim, c.surface)) candidates.push_back(c);
  }

  std::string failures;
  // Holds a usable result only while have is true.
  BrimUsdMaterialWork kept;
  bool have = false;
  for (size_t i = 0; i < candidates.size(); ++i) {
    BrimUsdMaterialCandidate candidate = candidates[i];
    std::string error, uv_set;
    MtlxMaterial* m = candidate.kind == kBrimUsdMaterialMtlxDocument
                          ? document_material(context, &r, &error)
                          : surface_material(context, &r, &candidate, &uv_set, &error);
    if (!m) {
      failures += error + "\n";
      continue;
    }
    BrimUsdMaterialWork t;
    BrimUsdMaterialWork_init(&t);
    t.prim = r.prim;
    t.kind = candidate.kind;
    t.uv_set = uv_set;
    t.scale = 1.0f;
    t.mtlx = m;
    std::string text;
    int32_t unsupported = 0;
    if (!BrimUsdWorld_distill_material(context, m, &t, &text, &unsupported)) {
      failures += "distill: " + text + "\n";
      discard(&t);
      continue;
    }
    // A textured bake that failed before the retry is worth knowing about.
    if (!text.empty()) {
      if (!t.note.empty() && t.note.back() != '\n') t.note += '\n';
      t.note += text;
    }
    const bool last = i + 1 == candidates.size();
    // A translation with unsupported parts is held back while other candidates remain. If the
    // first candidate has two unsupported parts and the second has none, the first is held, then
    // released when the second replaces it, and the loop stops there.
    if (unsupported != 0 && !last) {
      if (have) {
        discard(&t);
      } else {
        kept = std::move(t);
        have = true;
      }
      continue;
    }
    if (have) discard(&kept);
    kept = std::move(t);
    have = true;
    if (unsupported == 0) break;
  }

  if (have) {
    if (!failures.empty()) kept.note += "\nfailed attempts:\n" + failures;
    // The temporary record was given only its prim, kind, coordinate set, scale and material, so
    // the slot's identity is copied over before the move replaces the whole record.
    kept.prim = r.prim;
    kept.name = r.name;
    kept.document_path = r.document_path;
    kept.document_material = r.document_material;
    discard(&r);
    r = std::move(kept);
    // A pending record keeps its MaterialX material, since its textures are still to be written
    // from it; otherwise the entries are all that is needed.
    if (!r.bake_pending) {
      Mtlx_material_free(r.mtlx);
      r.mtlx = nullptr;
    }
    // A lone entry takes the material's name. With several entries, one per tile, each keeps the
    // name distillation gave it, as one shared name would not tell them apart.
    if (r.variants.size() == 1) {
      Heap_free(r.variants[0].name);
      r.variants[0].name = BrimUsdWorld_heap_string(r.name);
    }
    return;
  }
  // Reached when there were no candidates or none could be distilled. The record still ends with
  // exactly one entry and one key, and the note stays empty if nothing was tried.
  r.kind = kBrimUsdMaterialFallback;
  r.variant_keys = {0};
  for (ObjectsIOAssetMaterial& entry : r.variants) BrimUsdWorld_material_entry_clear(&entry);
  r.variants.assign(1, ObjectsIOAssetMaterial{});
  BrimUsdWorld_fallback_entry(&r.variants[0], r.name);
  r.note = failures;
}

void BrimUsdWorld_read_material_range(void* ctx, uint32_t, uint64_t lo, uint64_t hi) {
  BrimUsdWorldContext* context = static_cast<BrimUsdWorldContext*>(ctx);
  for (uint64_t i = lo; i < hi; ++i) {
    // Cancelling takes effect between materials: the one in progress is finished, and the rest of
    // the range is left as it was.
    if (BrimUsdWorld_poll_cancel(context)) return;
    BrimUsdWorld_read_material(context, i, &context->mtlx_references);
  }
}

}  // namespace brim
