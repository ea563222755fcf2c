// The OBJ reader's entry: mapping, chunking, the parallel parse, the sums
// between the chunks, and the parallel merge into one mesh.
#include <atomic>
#include <cstdio>
#include <cstring>

#include "geometry/io_error/io_error.h"
#include "io/obj/obj.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace brim {
namespace {

// Parses a mapped OBJ text in line-aligned chunks on several threads, then joins the chunks' lists
// into one Geometry. ObjectsIO_read_obj_ex drives it: chunk bounds, a parallel parse into
// state->chunks, a serial pass turning the chunk counts into bases and totals, then parallel
// passes that copy positions and resolve corners at those bases. The bases give every chunk its
// own stretch of the output, so the merge takes no locks. Sizes and relative indices depend on the
// serial pass, so it must stay between parse and merge. Failures after mapping leave `out` empty,
// and the state remains the caller's to release.
constexpr uint64_t kChunksPerThread = 4;
constexpr uint64_t kOffsetGrain = 4096;
// These number the columns of base[k][] and totals[]; the counts array in ObjectsIO_read_obj_ex is
// written in the same order and has to stay in step.
enum { kPos = 0, kTex = 1, kNrm = 2, kFace = 3, kCorner = 4 };

// The chunk holding element i of kind `kind` (texture 1, normal 2) of the
// file, found among the chunks' bases; `hint` (the chunk the previous corner
// read from) first, since neighbouring corners name neighbouring elements.
inline uint64_t Owner(const ObjReadState* st, int kind, int64_t i, uint64_t hint) {
  // The caller passes an index already checked against the file's total, so a chunk holding it
  // exists and the cast from signed loses nothing.
  const uint64_t u = static_cast<uint64_t>(i);
  const uint64_t count = kind == 1 ? st->chunks[hint].t_count : st->chunks[hint].n_count;
  if (u >= st->base[hint][kind] && u - st->base[hint][kind] < count) return hint;
  // Taking the last base that is <= u steps over empty chunks, which share their base with the
  // next one. With bases 0, 5, 5, 9 and u = 5, chunk 1 is empty and the search ends on chunk 2,
  // which holds the element.
  uint64_t lo = 0, hi = st->chunk_count;  // last chunk whose base is <= u
  while (hi - lo > 1) {
    const uint64_t mid = (lo + hi) / 2;
    if (st->base[mid][kind] <= u) lo = mid;
    else hi = mid;
  }
  return lo;
}

void Copy_scaled(float* dst, const float* src, uint64_t n, float scale) {
  // memcpy must not be given a null pointer even for zero bytes, so a chunk without positions
  // leaves before it.
  if (n == 0) return;
  if (scale == 1.0f) {
    std::memcpy(dst, src, n * sizeof(float));
    return;
  }
  for (uint64_t i = 0; i < n; ++i) dst[i] = src[i] * scale;
}

// Index i of a list of `total` elements, or -1 outside it.
inline int64_t In_range(int64_t i, uint64_t total) { return (i >= 0 && static_cast<uint64_t>(i) < total) ? i : -1; }

// Frees `out` and initialises it again, so the caller gets an empty mesh instead of a half-filled
// one. The 0 is meant to be returned straight on as the reader's result.
int Fail(ObjReadState*, Geometry* out, const char* message) {
  ObjectsIO_set_error("%s", message);
  Geometry_free(out);
  Geometry_init(out);
  return 0;
}

// True when the line feed at `lf` continues a statement, either as backslash LF or as backslash CR
// LF. The bounds tests keep the look back inside the text when the line feed is among its first
// bytes.
inline bool Joined_line_end(const char* data, const char* lf) {
  if (lf > data && lf[-1] == '\\') return true;
  return lf - data >= 2 && lf[-1] == '\r' && lf[-2] == '\\';
}

// A failed parse as one line: the fixed text, the 1-based file line of the
// statement (counted only now, on the way out) and the cause.
int Fail_parse(ObjReadState* state, Geometry* out, uint32_t kind, uint64_t offset, int64_t value) {
  uint64_t line = 1;
  for (const char* p = state->data, *end = state->data + offset; p < end; ++line) {
    p = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    if (!p) break;
    ++p;
  }
  const char* cause = "unreadable statement";
  switch (kind) {
    case kObjFailPosition: cause = "v needs at least x and y"; break;
    case kObjFailNormal: cause = "vn needs at least x and y"; break;
    case kObjFailTexture: cause = "vt needs at least u"; break;
    case kObjFailCorner: cause = "face corner without a vertex index"; break;
    case kObjFailIndexZero: cause = "vertex index 0"; break;
    case kObjFailIndexRange: cause = "vertex index outside the positions"; break;
    default: break;
  }
  if (kind == kObjFailMemory) {
    // Not a fault of any line.
    ObjectsIO_set_error("ObjectsIO_read_obj_ex: parse failed: out of memory");
  } else if (kind == kObjFailFewCorners) {
    ObjectsIO_set_error("ObjectsIO_read_obj_ex: parse failed: line %llu: face with %lld corners, 3 needed",
                        static_cast<unsigned long long>(line), static_cast<long long>(value));
  } else {
    ObjectsIO_set_error("ObjectsIO_read_obj_ex: parse failed: line %llu: %s", static_cast<unsigned long long>(line),
                        cause);
  }
  Geometry_free(out);
  Geometry_init(out);
  return 0;
}

// The file offset of the face statement holding the first corner, in file
// order, whose vertex index lies outside the positions.
uint64_t First_bad_corner_statement(const ObjReadState* st, uint64_t positions) {
  // The parallel merge knows only that some index was bad, not which came first. This serial
  // search runs on that failure alone and gives the same answer however the threads were
  // scheduled.
  for (uint64_t k = 0; k < st->chunk_count; ++k) {
    const ObjChunk& c = st->chunks[k];
    // c_count stands for "none found", being one past the last corner of the chunk.
    uint64_t first = c.c_count;
    for (uint64_t i = 0; i < c.c_count && first == c.c_count; ++i) {
      if (static_cast<uint64_t>(static_cast<uint32_t>(c.corner_v[i])) >= positions) first = i;
    }
    // Relative corners are kept apart from corner_v, so the smaller corner number of the two
    // searches wins. They can be resolved here because the bases are already summed.
    for (uint64_t r = 0; r < c.r_count; ++r) {
      const ObjRelative& rel = c.relative[r];
      if (rel.kind == 0 && rel.corner < first &&
          In_range(static_cast<int64_t>(st->base[k][kPos]) + rel.local, positions) < 0) {
        first = rel.corner;
      }
    }
    if (first == c.c_count) continue;
    uint64_t face = 0;
    // Adds up face sizes until the sum passes the corner. With sizes 3, 4, 3 and corner 5 the sums
    // are 3 and 7, so the corner belongs to face 1.
    for (uint64_t seen = 0; face < c.f_count; ++face) {
      seen += static_cast<uint64_t>(c.face_sizes[face]);
      if (seen > first) break;
    }
    const char* text = st->data + st->bounds[k];
    return st->bounds[k] + ObjectsIO_obj_face_statement(text, st->data + st->bounds[k + 1], face);
  }
  return 0;
}

}  // namespace

// Checks all five totals, since counts and corner offsets are later cast to int32_t. A total equal
// to the limit still passes.
bool ObjectsIO_obj_totals_fit(const uint64_t totals[5]) {
  for (int k = 0; k < 5; ++k) {
    if (totals[k] > kGeometryIndexMax) return false;
  }
  return true;
}

// Fills bounds[0..count] and returns count, at most n, so `bounds` needs room for n + 1 entries. n
// must not be 0, as it divides the size. A text shorter than n bytes takes a step equal to its
// size and comes out as one chunk.
uint64_t ObjectsIO_obj_chunk_bounds(const char* data, uint64_t size, uint64_t n, uint64_t* bounds) {
  uint64_t count = 0;
  bounds[0] = 0;
  const uint64_t step = size / n ? size / n : size;
  for (uint64_t k = 1; k < n && k * step < size; ++k) {
    // A line feed after a backslash joins two lines of one statement.
    const char* lf = data + k * step;
    for (;;) {
      lf = static_cast<const char*>(std::memchr(lf, '\n', static_cast<size_t>(data + size - lf)));
      if (!lf || !Joined_line_end(data, lf)) break;
      ++lf;
    }
    if (!lf) break;
    const uint64_t at = static_cast<uint64_t>(lf - data) + 1;
    if (at >= size) break;
    // A line longer than a step makes several starting points find the same line feed. With a step
    // of 25 and a line running from 20 to 60, the searches from 25 and 50 both give 61, and the
    // second is dropped so that no chunk is empty.
    if (at != bounds[count]) bounds[++count] = at;
  }
  bounds[++count] = size;
  return count;
}

// Goes over all kObjMaxChunks slots rather than chunk_count, so the state must have been zeroed
// before its first use. The state's own memory is not released here; ObjectsIO_read_obj does that
// afterwards.
void ObjReadState_free(ObjReadState* state) {
  if (!state) return;
  for (uint64_t k = 0; k < kObjMaxChunks; ++k) ObjChunk_free(&state->chunks[k]);
  BrimFileIO_unmap(&state->map);
  state->data = nullptr;
  state->size = 0;
  state->chunk_count = 0;
}

// Runs the reader with a zeroed state of its own, which leaves forced_chunks at 0 and so lets the
// chunk count be chosen from threads and file size. The state is released whatever the result.
int ObjectsIO_read_obj(const char* path, const ObjectsIOReadOptions* options, Geometry* out) {
  auto* state = static_cast<ObjReadState*>(Heap_calloc(1, sizeof(ObjReadState)));
  if (!state) {
    ObjectsIO_set_error("ObjectsIO_read_obj_ex: allocation failed");
    if (out) {
      Geometry_free(out);
      Geometry_init(out);
    }
    return 0;
  }
  const int ok = ObjectsIO_read_obj_ex(path, options, out, state);
  ObjReadState_free(state);
  Heap_free(state);
  return ok;
}

// Returns 1 on success and 0 on failure. No path out of here releases the state, so the caller
// must call ObjReadState_free after a failure too.
int ObjectsIO_read_obj_ex(const char* path, const ObjectsIOReadOptions* options, Geometry* out, ObjReadState* state) {
  const bool profile = ObjectsIO_profile_enabled() != 0;
  const double t_start = profile ? ObjectsIO_now_ms() : 0.0;
  if (!path || !out || !state) {
    ObjectsIO_set_error("ObjectsIO_read_obj_ex: null pointer");
    return 0;
  }
  const float scale = options ? options->scale : 1.0f;
  // Without options the texture v is flipped; with options, a nonzero `flags` value turns the flip
  // off.
  const bool flip_v = options ? options->flags == 0 : true;
  // `out` comes in initialised, so its empty face list is freed first.
  Geometry_free(out);
  Geometry_init(out);

  if (!BrimFileIO_map_readonly(path, &state->map)) {
    // The file layer's reason names no file: the path follows it.
    ObjectsIO_set_error("ObjectsIO_read_obj_ex: read failed: %s (%s)", BrimFileIO_last_error(), path);
    return 0;
  }
  state->data = state->map.data;
  // An empty file gives zero chunks and zero totals, and so ends in the "no valid faces" failure
  // below instead of a special case here.
  state->size = state->data ? state->map.size : 0;
  const double t_mapped = profile ? ObjectsIO_now_ms() : 0.0;

  // Chunks start at line starts, so no line crosses a boundary.
  uint64_t target = state->forced_chunks;
  // A forced count skips the heuristics but not the upper clamp, which keeps the index inside the
  // state's chunk slots. Otherwise 16 threads ask for 64 chunks, more than one per thread so that
  // uneven chunks even out, and a small file is parsed as one piece.
  if (target == 0) {
    uint64_t threads = Parallel_thread_count();
    if (threads == 0) threads = 1;
    target = kChunksPerThread * threads;
    if (target < kObjMinChunks) target = kObjMinChunks;
    if (state->size < kObjSingleChunkBelow) target = 1;
  }
  if (target > kObjMaxChunks) target = kObjMaxChunks;
  state->chunk_count = state->size ? ObjectsIO_obj_chunk_bounds(state->data, state->size, target, state->bounds) : 0;

  Parallel_for(0, state->chunk_count, 1, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t k = lo; k < hi; ++k) {
      ObjChunk* c = &state->chunks[k];
      const uint64_t b = state->bounds[k], e = state->bounds[k + 1];
      // An allocation failure is noted in the chunk and the loop goes on; the serial pass below
      // reports it.
      if (!ObjChunk_init(c, e - b)) {
        c->error = 1;
        c->error_kind = kObjFailMemory;
        continue;
      }
      ObjectsIO_obj_parse_text(c, state->data + b, state->data + e);
    }
  });

  int64_t failed_chunk = -1;
  state->all_triangles = 1;
  for (int k = 0; k < 5; ++k) state->totals[k] = 0;
  for (uint64_t k = 0; k < state->chunk_count; ++k) {
    const ObjChunk& c = state->chunks[k];
    const uint64_t counts[5] = {c.v_count, c.t_count, c.n_count, c.f_count, c.c_count};
    for (int j = 0; j < 5; ++j) {
      // The base is the total before this chunk is added. Chunks with 100 and 80 positions get
      // bases 0 and 100, and the total becomes 180.
      state->base[k][j] = state->totals[j];
      state->totals[j] += counts[j];
    }
    state->all_triangles &= c.all_triangles;
    // The first failing chunk in file order is kept, so the reported line does not depend on which
    // thread failed first.
    if (c.error && failed_chunk < 0) failed_chunk = static_cast<int64_t>(k);
  }
  if (failed_chunk >= 0) {
    const ObjChunk& c = state->chunks[failed_chunk];
    return Fail_parse(state, out, c.error_kind, state->bounds[failed_chunk] + c.error_offset, c.error_value);
  }
  const double t_parsed = profile ? ObjectsIO_now_ms() : 0.0;
  const uint64_t positions = state->totals[kPos], textures = state->totals[kTex], normals = state->totals[kNrm];
  const uint64_t faces = state->totals[kFace], corners = state->totals[kCorner];
  if (positions == 0 || faces == 0 || corners <= 2) {
    return Fail(state, out, "ObjectsIO_read_obj_ex: no valid faces in OBJ");
  }
  // The mesh's indices are 32-bit: larger totals would wrap.
  if (!ObjectsIO_obj_totals_fit(state->totals)) return Fail(state, out, "ObjectsIO_read_obj_ex: allocation failed");

  // Corners read texture coordinates and normals straight from the chunk
  // that parsed them, so no file-wide copy of those lists is made.
  bool sized = VectorArray_resize(&out->positions, positions) && PodArray_resize(AsPod(&out->corner_points), corners) &&
               PodArray_resize(AsPod(&out->face_offsets), faces + 1);
  if (sized && textures) {
    sized = VectorArray_resize(&out->uvs, corners);
    out->has_uvs = 1;
  }
  if (sized && normals) {
    sized = VectorArray_resize(&out->normals, corners);
    out->has_normals = 1;
  }
  if (!sized) return Fail(state, out, "ObjectsIO_read_obj_ex: allocation failed");
  int32_t* offsets = out->face_offsets.data;
  // face_offsets has one entry more than there are faces: face f covers corners offsets[f] up to
  // offsets[f + 1], and the last entry is the corner total.
  offsets[0] = 0;
  // With triangles alone, the offset of face i is simply 3 * i and can be filled in parallel.
  // Mixed sizes need the running sum near the end of this function.
  if (state->all_triangles) {
    Parallel_for(0, faces + 1, kOffsetGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
      for (uint64_t i = lo; i < hi; ++i) offsets[i] = static_cast<int32_t>(3 * i);
    });
  }
  const double t_alloc = profile ? ObjectsIO_now_ms() : 0.0;

  // The flag carries no data with it and is read after the loop has finished, so relaxed stores
  // from the workers are enough.
  std::atomic<int> bad_index{0};
  Parallel_for(0, state->chunk_count, 1, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t k = lo; k < hi; ++k) {
      const ObjChunk& c = state->chunks[k];
      const uint64_t* base = state->base[k];
      Copy_scaled(out->positions.x.data + base[kPos], c.vx, c.v_count, scale);
      Copy_scaled(out->positions.y.data + base[kPos], c.vy, c.v_count, scale);
      Copy_scaled(out->positions.z.data + base[kPos], c.vz, c.v_count, scale);
      int32_t* dst = out->corner_points.data + base[kCorner];
      bool bad = false;
      for (uint64_t i = 0; i < c.c_count; ++i) {
        const int32_t v = c.corner_v[i];
        // Going through uint32_t turns a negative index into a huge one, so one comparison catches
        // both ends: -1 becomes 4294967295.
        bad |= static_cast<uint64_t>(static_cast<uint32_t>(v)) >= positions;
        dst[i] = v;
      }
      // Must follow the loop above, which writes the placeholder of a relative corner into the
      // same slot. That placeholder is range-tested there as well, so it has to be a valid index
      // itself.
      for (uint64_t r = 0; r < c.r_count; ++r) {
        const ObjRelative& rel = c.relative[r];
        if (rel.kind != 0) continue;
        const int64_t i = In_range(static_cast<int64_t>(base[kPos]) + rel.local, positions);
        bad |= i < 0;
        dst[rel.corner] = static_cast<int32_t>(i);
      }
      if (bad) bad_index.store(1, std::memory_order_relaxed);
    }
  });
  if (bad_index.load()) {
    const uint64_t at = First_bad_corner_statement(state, positions);
    return Fail_parse(state, out, kObjFailIndexRange, at, 0);
  }

  // Needs every chunk parsed and summed, because a corner may name an element that another chunk
  // holds. Workers read across chunks but write inside their own corner range.
  if (textures || normals) {
    Parallel_for(0, state->chunk_count, 1, [&](uint32_t, uint64_t lo, uint64_t hi) {
      for (uint64_t k = lo; k < hi; ++k) {
        const ObjChunk& c = state->chunks[k];
        const uint64_t cb = state->base[k][kCorner];
        float* ux = textures ? out->uvs.x.data + cb : nullptr;
        float* uy = textures ? out->uvs.y.data + cb : nullptr;
        float* uz = textures ? out->uvs.z.data + cb : nullptr;
        float* nxo = normals ? out->normals.x.data + cb : nullptr;
        float* nyo = normals ? out->normals.y.data + cb : nullptr;
        float* nzo = normals ? out->normals.z.data + cb : nullptr;
        // The search starts from the chunk itself and then remembers the last owner. The hints are
        // local to one chunk's turn, so threads share no changing state here.
        uint64_t tex_hint = k, nrm_hint = k;
        auto put_uv = [&](uint64_t corner, int64_t i) {
          if (i < 0) {
            ux[corner] = uy[corner] = uz[corner] = 0.0f;
            return;
          }
          const uint64_t o = tex_hint = Owner(state, kTex, i, tex_hint);
          const ObjChunk& src = state->chunks[o];
          const uint64_t j = static_cast<uint64_t>(i) - state->base[o][kTex];
          ux[corner] = src.tu[j];
          uy[corner] = flip_v ? 1.0f - src.tv[j] : src.tv[j];
          uz[corner] = 0.0f;
        };
        auto put_normal = [&](uint64_t corner, int64_t i) {
          if (i < 0) {
            nxo[corner] = nyo[corner] = nzo[corner] = 0.0f;
            return;
          }
          const uint64_t o = nrm_hint = Owner(state, kNrm, i, nrm_hint);
          const ObjChunk& src = state->chunks[o];
          const uint64_t j = static_cast<uint64_t>(i) - state->base[o][kNrm];
          nxo[corner] = src.nx[j];
          nyo[corner] = src.ny[j];
          nzo[corner] = src.nz[j];
        };
        for (uint64_t i = 0; i < c.c_count; ++i) {
          // Absolute references are 1-based with 0 for "none": 1 reads element 0. A missing or
          // out-of-range reference gives zeros, not a failure as with vertex indices.
          const int64_t t = c.corner_t ? c.corner_t[i] : 0;
          const int64_t n = c.corner_n ? c.corner_n[i] : 0;
          if (textures) put_uv(i, t > 0 ? In_range(t - 1, textures) : -1);
          if (normals) put_normal(i, n > 0 ? In_range(n - 1, normals) : -1);
        }
        // Overwrites the zeros the loop above stored for relative corners, so the order of the two
        // loops matters. A local index of 7 in a chunk whose texture base is 100 reads element
        // 107.
        for (uint64_t r = 0; r < c.r_count; ++r) {
          const ObjRelative& rel = c.relative[r];
          if (rel.kind == 1 && textures) {
            put_uv(rel.corner, In_range(static_cast<int64_t>(state->base[k][kTex]) + rel.local, textures));
          } else if (rel.kind == 2 && normals) {
            put_normal(rel.corner, In_range(static_cast<int64_t>(state->base[k][kNrm]) + rel.local, normals));
          }
        }
      }
    });
  }

  // Chunks are walked in file order because each offset builds on the sum of all faces before it.
  // The final sum has to equal the corner count that sized corner_points.
  if (!state->all_triangles) {
    uint64_t f = 0;
    int64_t running = 0;
    for (uint64_t k = 0; k < state->chunk_count; ++k) {
      const ObjChunk& c = state->chunks[k];
      for (uint64_t i = 0; i < c.f_count; ++i) {
        running += c.face_sizes[i];
        offsets[++f] = static_cast<int32_t>(running);
      }
    }
    if (offsets[faces] != static_cast<int32_t>(corners)) {
      return Fail(state, out, "ObjectsIO_read_obj_ex: face offset mismatch");
    }
  }
  if (profile) {
    const double t_end = ObjectsIO_now_ms();
    std::fprintf(stderr,
                 "[obj_profile] path=%s size=%.2fMB chunks=%zu mapped=%d\n"
                 "[obj_profile] counts: v=%zu vt=%zu vn=%zu f=%zu corners=%zu all_tri=%d has_uv=%d has_n=%d\n"
                 "[obj_profile] disk=%.2fms parse=%.2fms alloc=%.2fms merge=%.2fms TOTAL=%.2fms\n",
                 path, static_cast<double>(state->size) / 1048576.0, static_cast<size_t>(state->chunk_count),
                 static_cast<int>(state->map.mapped), static_cast<size_t>(positions), static_cast<size_t>(textures),
                 static_cast<size_t>(normals), static_cast<size_t>(faces), static_cast<size_t>(corners),
                 state->all_triangles, static_cast<int>(out->has_uvs), static_cast<int>(out->has_normals),
                 t_mapped - t_start, t_parsed - t_mapped, t_alloc - t_parsed, t_end - t_alloc, t_end - t_start);
  }
  return 1;
}

}  // namespace brim
