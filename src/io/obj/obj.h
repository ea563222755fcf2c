// OBJ reader: the mapped text is cut into chunks at line starts, the chunks
// are parsed in parallel into chunk-local lists, and the chunk results are
// copied to their global places in parallel. Only v, vt, vn and f are read;
// every other statement is skipped. Faces keep their size. Texture
// coordinates and normals become per-corner channels. The entry point
// ObjectsIO_read_obj is declared with the other readers in
// io/import/import.h and keeps their contract; it reads the options' scale
// and V switch and never polls `cancel`.
//
// A backslash at the end of a statement's line (before LF or CR LF) joins
// the next line to it; comment lines are never joined. Chunk boundaries
// never fall after a joined line end.
//
// Indices: a positive index k names the k-th element of the file; a
// negative one counts back from the elements read before its face line
// (so relative faces after several objects land on their own object); a
// vertex index of 0, or one that resolves outside the positions, fails the
// read with "ObjectsIO_read_obj_ex: parse failed". A texture or normal
// index outside its list gives (0, 0, 0). A parse failure names the file
// line of the statement and the cause after that text.
//
// Numbers are correctly rounded to f32 (the nearest float, ties to even),
// with an optional '+' or '-' before any of them.
#pragma once

#include <cstdint>

#include "geometry/record/geometry.h"
#include "io/import/import.h"
#include "runtime/fileio/fileio.h"

namespace brim {

inline constexpr uint64_t kObjMaxChunks = 64;
inline constexpr uint64_t kObjMinChunks = 8;
inline constexpr uint64_t kObjSingleChunkBelow = uint64_t{1} << 20;

// A relative index, resolved once the chunk's place in the file is known:
// element `local` of the chunk's numbering (negative: an earlier chunk's).
// Why a chunk's parse stopped.
enum ObjFailure : uint32_t {
  kObjFailNone = 0,
  kObjFailMemory,
  kObjFailPosition,  // v without x and y
  kObjFailNormal,    // vn without x and y
  kObjFailTexture,   // vt without u
  kObjFailCorner,    // a face corner without vertex index digits
  kObjFailIndexZero,
  kObjFailFewCorners,  // error_value holds the corner count
  kObjFailIndexRange,  // found by the merge, not the parse
};

struct ObjRelative {
  uint64_t corner;  // chunk-local corner
  int64_t local;
  uint32_t kind;  // 0 vertex, 1 texture, 2 normal
};

// One chunk's parse; arrays from the engine heap, freed by ObjChunk_free.
struct ObjChunk {
  float* vx;
  float* vy;
  float* vz;
  uint64_t v_count, v_capacity;
  float* tu;
  float* tv;
  uint64_t t_count, t_capacity;
  float* nx;
  float* ny;
  float* nz;
  uint64_t n_count, n_capacity;
  // Per corner: the 0-based vertex index (0 for a relative one), and,
  // allocated on the first corner that names one, the texture and normal
  // indices as written when positive (0 none or relative).
  int32_t* corner_v;
  int32_t* corner_t;
  int32_t* corner_n;
  uint64_t c_count, c_capacity;
  int32_t* face_sizes;
  uint64_t f_count, f_capacity;
  ObjRelative* relative;
  uint64_t r_count, r_capacity;
  int32_t all_triangles;
  int32_t error;
  // The first failure: its cause, the byte offset of its statement from
  // the chunk's start, and the number the message names.
  uint32_t error_kind;
  uint64_t error_offset;
  int64_t error_value;
};

// Initial room for a chunk of `length` bytes; 0 when memory runs out.
[[nodiscard]] int ObjChunk_init(ObjChunk* chunk, uint64_t length);
void ObjChunk_free(ObjChunk* chunk);

// Parses the lines of [text, end), which must start at a line start.
void ObjectsIO_obj_parse_text(ObjChunk* chunk, const char* text, const char* end);

// The byte offset from `text` of the statement holding face `face` (0 for
// the first face statement) of the lines of [text, end), read as
// ObjectsIO_obj_parse_text reads them; end - text when there are fewer.
uint64_t ObjectsIO_obj_face_statement(const char* text, const char* end, uint64_t face);

// One read's state, zeroed by ObjectsIO_read_obj, released by
// ObjReadState_free.
struct ObjReadState {
  const char* data;
  uint64_t size;
  // When non-zero on entry, the chunk target instead of the one the thread
  // count gives (benchmarks and tests compare chunkings with it).
  uint64_t forced_chunks;
  uint64_t chunk_count;
  uint64_t bounds[kObjMaxChunks + 1];
  ObjChunk chunks[kObjMaxChunks];
  // Per chunk: where its positions, texture coordinates, normals, faces and
  // corners start in the file's numbering.
  uint64_t base[kObjMaxChunks][5];
  uint64_t totals[5];
  int32_t all_triangles;
  BrimFileMap map;
};

void ObjReadState_free(ObjReadState* state);

// The reader proper over a zeroed state (see ObjectsIO_read_obj).
[[nodiscard]] int ObjectsIO_read_obj_ex(const char* path, const ObjectsIOReadOptions* options, Geometry* out,
                                        ObjReadState* state);

// The chunk boundaries of `size` bytes of text for a target of n chunks:
// each boundary is the byte after a line feed that no backslash joins,
// none repeated; bounds gets
// the count + 1 offsets (0 first, size last). Returns the chunk count.
uint64_t ObjectsIO_obj_chunk_bounds(const char* data, uint64_t size, uint64_t n, uint64_t* bounds);

// Whether five totals (positions, texture coordinates, normals, faces,
// corners) fit the mesh's 32-bit indices.
bool ObjectsIO_obj_totals_fit(const uint64_t totals[5]);

}  // namespace brim
