// The PLY reader: header, element scan, the parallel record conversion and
// the reader contract around them.
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>

#include "geometry/io_error/io_error.h"
#include "io/ply/ply.h"
#include "io/ply/ply_internal.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace brim {
namespace {

// Turns a mapped PLY file into a Geometry in three stages that share one PlyReadState.
// Parse_header fills the element table, Scan_element walks the elements in file order and records
// where their records lie, and Read_records or Read_plain_faces convert vertices and faces in
// parallel. The scan has to finish first, because its strides, record starts and corner offsets
// let a worker begin at an arbitrary record and write to its own slots. Results gather in the
// state's mesh and move to the caller's Geometry at the very end, so a failure leaves that one
// untouched.
constexpr uint64_t kRecordGrain = 8192;
constexpr uint64_t kScanCancelEvery = 8192;
constexpr uint64_t kConvertCancelEvery = 4096;
// The largest uint32_t, the type of corner_offsets. Corner totals are summed in 64 bits and
// compared with this before they are narrowed.
constexpr uint64_t kCornerLimit = 4294967295u;

// The codes double as bit numbers in PlyElement::mask and, below 12, as indexes into the slot
// array of Read_records.
enum : uint32_t { kCodeX = 1, kCodeNx = 4, kCodeRed = 7, kCodeU = 10, kCodeV = 11, kCodeIndices = 12, kCodeTex = 13 };

// Sets one bit per code, so codes must stay below 32. Bits({1, 2, 3}) is 2 + 4 + 8 = 14.
uint32_t Bits(std::initializer_list<uint32_t> codes) {
  uint32_t m = 0;
  for (uint32_t c : codes) m |= 1u << c;
  return m;
}
const uint32_t kXyz = Bits({1, 2, 3});
const uint32_t kNormals = Bits({4, 5, 6});
const uint32_t kColors = Bits({7, 8, 9});
const uint32_t kUv = Bits({10, 11});

// Asks for all the bits together: an element with nx and ny but no nz has no normals. A null
// element has nothing.
bool Has(const PlyElement* e, uint32_t bits) { return e && (e->mask & bits) == bits; }

// The conversion passes call this from their workers, so the options' callback can run on several
// threads at once.
bool Cancelled(const ObjectsIOReadOptions* options) {
  return Parallel_is_cancelled() || (options && options->cancel && options->cancel(options->user_data));
}

// The 0 also serves the functions returning bool, where it becomes false.
int Fail(const char* reason) {
  ObjectsIO_set_error("ObjectsIO_read_ply: %s", reason);
  return 0;
}

bool Is_blank(char c) { return c == ' ' || c == '\t'; }

// Compares lengths first, so memcmp stays inside both strings. The token is not null-terminated,
// and the match is exact, including case.
bool Equals(const char* s, uint64_t n, const char* word) { return std::strlen(word) == n && std::memcmp(s, word, n) == 0; }

// Points into the mapped file and lives as long as the mapping; element names are kept the same
// way.
struct Token {
  const char* s;
  uint64_t n;
};

// ------------------------------------------------------------ header

// Parses the header into the state's elements; `data` ends up at the first
// data byte. A failure reports its own reason.
bool Parse_header(PlyReadState* st, const char** data) {
  const char* p = st->map.data;
  const char* const end = st->data_end;
  bool first = true;
  bool have_format = false;
  for (;;) {
    // The text ran out before an end_header line returned from the loop.
    if (p >= end) return Fail("missing end_header");
    const char* line = p;
    while (p < end && *p != '\r' && *p != '\n') ++p;
    const char* line_end = p;
    if (p < end) {
      // CR LF is taken as one line end. Counting it as two would leave the line feed of the
      // end_header line in front of the first data byte and shift binary data by one.
      if (*p == '\r' && p + 1 < end && p[1] == '\n') p += 2;
      else ++p;
    }
    Token tok[5];
    uint32_t nt = 0;
    // Five tokens are enough for the longest statement, "property list", two types and a name.
    // Words past the fifth are not looked at.
    for (const char* q = line; q < line_end && nt < 5;) {
      while (q < line_end && Is_blank(*q)) ++q;
      if (q >= line_end) break;
      const char* s = q;
      while (q < line_end && !Is_blank(*q)) ++q;
      tok[nt++] = Token{s, static_cast<uint64_t>(q - s)};
    }
    if (first) {
      first = false;
      if (nt == 0 || !Equals(tok[0].s, tok[0].n, "ply")) return Fail("missing ply signature");
      continue;
    }
    // Comes after the signature test, so neither a blank line nor a comment may stand before
    // "ply".
    if (nt == 0 || Equals(tok[0].s, tok[0].n, "comment") || Equals(tok[0].s, tok[0].n, "obj_info")) continue;
    const Token& key = tok[0];
    if (Equals(key.s, key.n, "format")) {
      if (have_format) return Fail("unsupported format version");
      if (nt < 2) return Fail("unsupported encoding");
      if (Equals(tok[1].s, tok[1].n, "ascii")) st->encoding = 0;
      else if (Equals(tok[1].s, tok[1].n, "binary_little_endian")) st->encoding = 1;
      else if (Equals(tok[1].s, tok[1].n, "binary_big_endian")) st->encoding = 2;
      else return Fail("unsupported encoding");
      if (nt < 3 || !Equals(tok[2].s, tok[2].n, "1.0")) return Fail("unsupported format version");
      have_format = true;
    } else if (Equals(key.s, key.n, "element")) {
      if (!have_format || nt < 3) return Fail("invalid element");
      const char* c = tok[2].s;
      double count;
      // Read as ASCII text of type 6 whatever the file's encoding, since the header is text in
      // binary files too. This also limits a count to the uint32 range.
      if (!ObjectsIO_ply_read_value(&c, tok[2].s + tok[2].n, 6, 0, &count)) return Fail("invalid element");
      // Names must be unique because ObjectsIO_read_ply later looks up "vertex" and "face" by name
      // and keeps one element for each.
      for (uint32_t i = 0; i < st->element_count; ++i) {
        const PlyElement& e = st->elements[i];
        if (e.name_length == tok[1].n && std::memcmp(e.name, tok[1].s, tok[1].n) == 0) return Fail("duplicate element");
      }
      if (st->element_count >= kPlyMaxElements) return Fail("too many elements");
      // The slot is cleared as soon as it is counted: PlyReadState_free frees three pointers of
      // each counted element, and properties are added to zero counts and an empty mask.
      PlyElement& e = st->elements[st->element_count++];
      std::memset(&e, 0, sizeof(e));
      e.name = tok[1].s;
      e.name_length = tok[1].n;
      e.count = static_cast<uint64_t>(count);
    } else if (Equals(key.s, key.n, "property")) {
      if (st->element_count == 0) return Fail("property without element");
      // A property belongs to the element declared last, so the order of header lines decides the
      // record layout.
      PlyElement& e = st->elements[st->element_count - 1];
      PlyProperty prop{0, 0, 0};
      Token name{nullptr, 0};
      if (nt >= 2 && Equals(tok[1].s, tok[1].n, "list")) {
        if (nt < 3) return Fail("invalid property");
        const uint32_t ct = ObjectsIO_ply_type_code(tok[2].s, tok[2].n);
        // Types 1 to 6 are the integers. An unknown type name gives code 0 and is refused here as
        // well.
        if (ct < 1 || ct > 6) return Fail("list count must be an integer type");
        if (nt < 5) return Fail("invalid property");
        prop.count_type = ct;
        prop.type = ObjectsIO_ply_type_code(tok[3].s, tok[3].n);
        name = tok[4];
      } else {
        if (nt < 3) return Fail("invalid property");
        prop.type = ObjectsIO_ply_type_code(tok[1].s, tok[1].n);
        name = tok[2];
      }
      if (prop.type == 0 || name.n == 0) return Fail("invalid property");
      if (e.property_count >= kPlyMaxProperties) return Fail("invalid property");
      const bool vertex = Equals(e.name, e.name_length, "vertex");
      const bool face = Equals(e.name, e.name_length, "face");
      // Elements other than vertex and face get code 0 for their properties, so they are measured
      // by the scan but not stored.
      prop.code = ObjectsIO_ply_geometry_code(vertex, face, name.s, name.n);
      if (prop.code != 0) {
        // Relied on later: each code has one slot per record and one list per face, and a second
        // property with the same code would overwrite the first.
        if (e.mask & (1u << prop.code)) return Fail("duplicate geometry property");
        const bool wants_list = prop.code == kCodeIndices || prop.code == kCodeTex;
        // Indices and face texture coordinates must be lists and the other geometry codes scalars,
        // so the slot array receives one value per code.
        if (wants_list != (prop.count_type != 0)) return Fail("invalid geometry property type");
        if (prop.code == kCodeIndices && prop.type > 6) return Fail("invalid geometry property type");
        e.mask |= 1u << prop.code;
      }
      // The table is allocated at its full size with the first property, so it need not grow and
      // an element without properties costs nothing. The exception is caught in
      // ObjectsIO_read_ply_ex.
      if (!e.properties) {
        e.properties = static_cast<PlyProperty*>(Heap_alloc_array(kPlyMaxProperties, sizeof(PlyProperty)));
        if (!e.properties) throw std::bad_alloc();
      }
      e.properties[e.property_count++] = prop;
    } else if (Equals(key.s, key.n, "end_header")) {
      // The cursor has already moved past this line's end, so it stands on the first data byte.
      if (!have_format) return Fail("missing format");
      *data = p;
      return true;
    } else {
      return Fail("unknown header directive");
    }
  }
}

// ------------------------------------------------------------ scan

// Skips one item of `type` at the cursor; 0 fine, else the failure reason.
const char* Skip_item(const char** cursor, const char* end, uint32_t type, uint32_t encoding) {
  // Binary items are skipped by size. The size is compared with the bytes left before the cursor
  // moves, so it cannot pass the end of the mapping.
  if (encoding != 0) {
    const uint32_t size = ObjectsIO_ply_type_size(type);
    if (static_cast<uint64_t>(end - *cursor) < size) return "truncated list";
    *cursor += size;
    return nullptr;
  }
  // In ASCII an item is a run of non-blank characters, and line ends count as blanks, so a record
  // may span lines. The text is not checked to be a number here; for vertices and faces the
  // conversion does that.
  const char* p = *cursor;
  while (p < end && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')) ++p;
  if (p >= end) return "truncated ASCII data";
  while (p < end && !(*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')) ++p;
  *cursor = p;
  return nullptr;
}

// Binary elements with one list whose every record has the count of the
// first (all triangles, say) have a fixed stride after all. Checking that
// takes one parallel pass over the counts: when record k sits where the
// stride puts it and holds that count, so does record k + 1. Sets the
// element's stride and returns true when it holds; false leaves it to the
// record walk, which also finds any fault in file order.
uint64_t Uniform_list_count(const PlyReadState* st, const PlyElement* e, const char* record) {
  // Adds up the scalars in front of the list to find its count: after one float32 scalar the count
  // sits at byte 4. An element without a list gives 0.
  uint64_t at = 0;
  for (uint32_t i = 0; i < e->property_count; ++i) {
    const PlyProperty& pr = e->properties[i];
    if (pr.count_type != 0) {
      const double n = Ply_decode_binary(record + at, pr.count_type, st->encoding == 2);
      // A count that is no valid uint32 becomes 0, which for a face fails the three-corner test in
      // Uniform_records.
      return (n >= 0 && n <= 4294967295.0) ? static_cast<uint64_t>(n) : 0;
    }
    at += ObjectsIO_ply_type_size(pr.type);
  }
  return 0;
}

bool Uniform_records(PlyReadState* st, PlyElement* e, const char* first, bool face) {
  // Splits the record into its fixed bytes, the list's count included, and the size of one list
  // item. Triangles with a uint8 count and int32 indices have fixed = 1 and item = 4, so the
  // stride is 1 + 3 * 4 = 13.
  uint32_t lists = 0;
  uint64_t fixed = 0, item = 0;
  for (uint32_t i = 0; i < e->property_count; ++i) {
    const PlyProperty& pr = e->properties[i];
    if (pr.count_type != 0) {
      ++lists;
      fixed += ObjectsIO_ply_type_size(pr.count_type);
      item = ObjectsIO_ply_type_size(pr.type);
    } else {
      fixed += ObjectsIO_ply_type_size(pr.type);
    }
  }
  if (lists != 1 || e->count == 0) return false;
  const uint64_t left = static_cast<uint64_t>(st->data_end - first);
  // The first record's count is read next, so at least the fixed part has to be there.
  if (left < fixed) return false;
  const uint64_t n = Uniform_list_count(st, e, first);
  if (face && n < 3) return false;
  const uint64_t stride = fixed + n * item;
  // With room for all the records at this stride, the parallel pass can read each count without a
  // bounds check. Dividing avoids a product that might overflow.
  if (left / stride < e->count) return false;
  std::atomic<int> differs{0};
  Parallel_for(0, e->count, kRecordGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    // Once one range has found a different count the answer is settled, so ranges that have not
    // started yet give up at once.
    if (differs.load(std::memory_order_relaxed)) return;
    for (uint64_t a = lo; a < hi; ++a) {
      if (Uniform_list_count(st, e, first + a * stride) != n) {
        differs.store(1, std::memory_order_relaxed);
        return;
      }
    }
  });
  if (differs.load()) return false;
  // Set after the check has passed, because a nonzero stride is what makes later code compute
  // record addresses instead of reading `starts`.
  e->stride = stride;
  return true;
}

// Measures one element, leaves its layout in `e` and moves the cursor past it. Elements have no
// stored positions, so calls must follow header order, each starting where the previous one ended.
bool Scan_element(PlyReadState* st, PlyElement* e, const char** cursor, bool vertex, bool face) {
  if (e->property_count == 0) {
    if (e->count == 0) return true;
    return Fail("element has no properties");
  }
  // An empty element takes no bytes, so the cursor stays where it is.
  if (e->count == 0) {
    e->first = *cursor;
    return true;
  }
  const char* const end = st->data_end;
  uint64_t min_bytes = 0;
  bool lists = false;
  for (uint32_t i = 0; i < e->property_count; ++i) {
    const PlyProperty& pr = e->properties[i];
    lists = lists || pr.count_type != 0;
    // A lower bound for one record: a list counts as its count alone, as if empty, and an ASCII
    // value as one character. It is at least 1 here, as there is a property and its type is known,
    // so the division below is defined.
    min_bytes += st->encoding == 0 ? 1 : ObjectsIO_ply_type_size(pr.count_type ? pr.count_type : pr.type);
  }
  const uint64_t left = static_cast<uint64_t>(end - *cursor);
  // Refuses a count the file cannot hold before memory is allocated for it. With 100 bytes left
  // and 12 per record, a count of 9 fails because 100 / 12 is 8.
  if (left / min_bytes < e->count) return Fail("truncated element data");
  // Corner indices and face offsets are 32-bit signed. Asked only once the
  // data is known to hold the records, so that a count the file cannot
  // back reads as truncated data.
  if ((vertex || face) && e->count > kGeometryIndexMax) return Fail("too many polygon corners");
  e->first = *cursor;
  // Without lists the lower bound is the exact record size, and the check above has shown that all
  // records fit.
  if (st->encoding != 0 && !lists) {
    e->stride = min_bytes;
    *cursor += e->count * min_bytes;
    return true;
  }
  if (st->encoding != 0 && Uniform_records(st, e, *cursor, face)) {
    if (face) {
      // The one list of a uniform face element is its index list, since ObjectsIO_read_ply
      // requires that list before it scans. Its count is therefore the number of corners per face.
      const uint64_t n = e->stride ? Uniform_list_count(st, e, e->first) : 0;
      if (n < 3) return Fail("invalid polygon or face texcoord count");
      if (n * e->count > kCornerLimit || n * e->count > kGeometryIndexMax) return Fail("too many polygon corners");
      e->corner_offsets = static_cast<uint32_t*>(Heap_alloc_array(e->count + 1, sizeof(uint32_t)));
      if (!e->corner_offsets) return Fail("allocation failed");
      uint32_t* offsets = e->corner_offsets;
      // Equal faces need no running sum. Quads give 0, 4, 8 and so on, and the entry past the last
      // face is the corner total.
      Parallel_for(0, e->count + 1, kRecordGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
        for (uint64_t a = lo; a < hi; ++a) offsets[a] = static_cast<uint32_t>(n * a);
      });
    }
    *cursor += e->count * e->stride;
    return true;
  }
  // Record starts are kept for the two elements that get converted; others are walked just to find
  // where the next element begins.
  if (vertex || face) {
    e->starts = static_cast<const char**>(Heap_alloc_array(e->count, sizeof(const char*)));
    if (!e->starts) return Fail("allocation failed");
  }
  if (face) {
    e->corner_offsets = static_cast<uint32_t*>(Heap_alloc_array(e->count + 1, sizeof(uint32_t)));
    if (!e->corner_offsets) return Fail("allocation failed");
    // Entry r + 1 is written after record r, so the array needs this first 0 and one entry more
    // than there are faces.
    e->corner_offsets[0] = 0;
  }
  const bool has_tex = (e->mask & (1u << kCodeTex)) != 0;
  const bool big = st->encoding == 2;
  uint64_t corners = 0;
  const char* p = *cursor;
  for (uint64_t r = 0; r < e->count; ++r) {
    // Polled at intervals because the walk is serial and can be long, while the callback may be
    // costly.
    if (r % kScanCancelEvery == 0 && r > 0 && Cancelled(st->options)) return Fail("cancelled");
    if (e->starts) e->starts[r] = p;
    uint64_t n_indices = 0, n_tex = 0;
    for (uint32_t i = 0; i < e->property_count; ++i) {
      const PlyProperty& pr = e->properties[i];
      if (pr.count_type == 0) {
        if (const char* why = Skip_item(&p, end, pr.type, st->encoding)) return Fail(why);
        continue;
      }
      double count;
      if (st->encoding != 0) {
        const uint32_t size = ObjectsIO_ply_type_size(pr.count_type);
        if (static_cast<uint64_t>(end - p) < size) return Fail("invalid list count");
        count = Ply_decode_binary(p, pr.count_type, big);
        p += size;
      } else if (!ObjectsIO_ply_read_value(&p, end, pr.count_type, 0, &count)) {
        return Fail("invalid list count");
      }
      // Binary and text counts share this test. Past it the cast to uint64_t is exact.
      if (count < 0 || count > 4294967295.0 || count != std::floor(count)) return Fail("invalid list count");
      const uint64_t n = static_cast<uint64_t>(count);
      if (st->encoding != 0) {
        // Cannot overflow: a count below 2^32 times at most 8 bytes stays far inside 64 bits.
        const uint64_t bytes = n * ObjectsIO_ply_type_size(pr.type);
        if (static_cast<uint64_t>(end - p) < bytes) return Fail("truncated list");
        p += bytes;
      } else {
        // Each ASCII item takes at least one character, so a count above the bytes left is refused
        // without walking the items.
        if (static_cast<uint64_t>(end - p) < n) return Fail("truncated list");
        for (uint64_t k = 0; k < n; ++k) {
          if (const char* why = Skip_item(&p, end, pr.type, 0)) return Fail(why);
        }
      }
      if (pr.code == kCodeIndices) n_indices = n;
      if (pr.code == kCodeTex) n_tex = n;
    }
    if (face) {
      // Face texture coordinates are u, v pairs, one per corner: a triangle needs 6 values.
      // Read_records writes them by corner without a further check, so an uneven list has to stop
      // here.
      if (n_indices < 3 || (has_tex && n_tex != 2 * n_indices)) return Fail("invalid polygon or face texcoord count");
      corners += n_indices;
      // The mesh's corner indices are 32-bit signed.
      if (corners > kCornerLimit || corners > kGeometryIndexMax) return Fail("too many polygon corners");
      e->corner_offsets[r + 1] = static_cast<uint32_t>(corners);
    }
  }
  *cursor = p;
  return true;
}

// ------------------------------------------------------------ records

struct RecordJob {
  PlyReadState* st;
  const PlyElement* e;
  bool vertex;
  // The vertex count in both passes; the face pass uses it as the upper limit for indices.
  uint64_t v_count;
  // The three `_here` flags say whether this pass's element supplies the channel.
  // ObjectsIO_read_ply sets each in one pass at most, so the passes do not overwrite each other's
  // values.
  bool normals_here;
  bool colors_here;
  bool uvs_here;  // vertex element: uvs from vertices
  bool flip_v;
  float scale;
  // Shared by all workers. A cancelled read sets it too, and the caller tells the two apart by
  // asking Cancelled again.
  std::atomic<int>* error;
};

// Faces of one stride whose only property is the index list: the corner
// indices straight from the records, the index type fixed at compile time.
template <uint32_t kType>
void Read_plain_faces(const RecordJob& job, uint64_t lo, uint64_t hi) {
  const PlyElement* e = job.e;
  const bool big = job.st->encoding == 2;
  // The count itself is skipped unread, because corner_offsets already gives the number of
  // corners.
  const uint32_t count_bytes = ObjectsIO_ply_type_size(e->properties[0].count_type);
  // Only index types 1 to 6 are instantiated, so whatever is not one or two bytes wide is four.
  constexpr uint32_t kBytes = kType == 1 || kType == 2 ? 1 : (kType == 3 || kType == 4 ? 2 : 4);
  int32_t* corners = job.st->mesh.corner_points.data;
  // A double holds every 32-bit integer exactly, so comparing as doubles does not round an index
  // across the limit.
  const double vertices = static_cast<double>(job.v_count);
  // Works in blocks so that the error flag and the cancel callback are asked once per 4096 faces,
  // outside the inner loop.
  for (uint64_t a = lo; a < hi; a += kConvertCancelEvery) {
    if (job.error->load(std::memory_order_relaxed) || Cancelled(job.st->options)) {
      job.error->store(1);
      return;
    }
    const uint64_t end = a + kConvertCancelEvery < hi ? a + kConvertCancelEvery : hi;
    for (uint64_t f = a; f < end; ++f) {
      const char* p = e->first + f * e->stride + count_bytes;
      const uint32_t k0 = e->corner_offsets[f], k1 = e->corner_offsets[f + 1];
      // Gathered over the whole face and tested once after it, which keeps the corner loop free of
      // an early exit.
      bool bad = false;
      for (uint32_t k = k0; k < k1; ++k, p += kBytes) {
        const double v = Ply_decode_binary(p, kType, big);
        bad |= !(v >= 0 && v < vertices);
        corners[k] = static_cast<int32_t>(v);
      }
      if (bad) {
        job.error->store(1);
        return;
      }
    }
  }
}

// The general path: ASCII, records without a fixed stride, or further properties beside the index
// list. It decodes properties in file order, holds scalars in `slot`, and writes the outputs once
// the record is complete.
void Read_records(const RecordJob& job, uint64_t lo, uint64_t hi) {
  PlyReadState* st = job.st;
  const PlyElement* e = job.e;
  Geometry* g = &st->mesh;
  const char* const end = st->data_end;
  const bool binary = st->encoding != 0;
  const bool big = st->encoding == 2;
  // Binary records were measured by the scan, so their bytes are there.
  auto next = [&](const char*& p, uint32_t type, double* v) {
    if (!binary) return ObjectsIO_ply_read_value(&p, end, type, 0, v);
    *v = Ply_decode_binary(p, type, big);
    p += ObjectsIO_ply_type_size(type);
    // Types below 7 are integers and always finite; just the two float types need the test.
    return type < 7 || std::isfinite(*v);
  };
  for (uint64_t a = lo; a < hi; ++a) {
    if ((a - lo) % kConvertCancelEvery == 0) {
      if (job.error->load(std::memory_order_relaxed) || Cancelled(st->options)) {
        job.error->store(1);
        return;
      }
    }
    // A nonzero stride means the scan stored no record starts, so the address is computed.
    const char* p = e->stride ? e->first + a * e->stride : e->starts[a];
    // Each geometry code appears once per element and every record writes
    // it, and a channel is only taken when all its codes are present, so
    // no slot is read before this record wrote it.
    double slot[12];
    // Vertex elements have no corner_offsets, hence the test before the read.
    const uint64_t corner0 = job.vertex ? 0 : e->corner_offsets[a];
    for (uint32_t i = 0; i < e->property_count; ++i) {
      const PlyProperty& pr = e->properties[i];
      uint64_t items = 1;
      if (pr.count_type != 0) {
        double count;
        // The scan has already accepted these counts, but the cursor has to pass them again to
        // reach the items.
        if (!next(p, pr.count_type, &count) || count < 0 || count > 4294967295.0 || count != std::floor(count)) {
          job.error->store(1);
          return;
        }
        items = static_cast<uint64_t>(count);
      }
      for (uint64_t k = 0; k < items; ++k) {
        double v;
        if (!next(p, pr.type, &v)) {
          job.error->store(1);
          return;
        }
        const uint32_t code = pr.code;
        // The value has been decoded by now, so a non-finite float or a broken number fails the
        // read even in a property that is not used.
        if (code == 0) continue;
        if (code == kCodeIndices) {
          // Written as a negated range test, so whatever is not inside 0 to v_count - 1 fails
          // before the cast.
          if (!(v >= 0 && v < static_cast<double>(job.v_count))) {
            job.error->store(1);
            return;
          }
          g->corner_points.data[corner0 + k] = static_cast<int32_t>(v);
        } else if (code == kCodeTex) {
          // Items come in pairs: 0 and 1 are u and v of the first corner, 2 and 3 those of the
          // second.
          const uint64_t corner = corner0 + k / 2;
          if (k % 2 == 0) {
            g->uvs.x.data[corner] = static_cast<float>(v);
          } else {
            g->uvs.y.data[corner] = job.flip_v ? static_cast<float>(1.0 - v) : static_cast<float>(v);
          }
        } else if (code >= kCodeRed && code <= kCodeRed + 2) {
          double c = v;
          // Unsigned integer colours are divided by their type's maximum, so a uint8 of 51 gives
          // 0.2. Other types are taken as they are, and everything is clamped to 0 to 1.
          if (pr.type == 2) c /= 255.0;
          else if (pr.type == 4) c /= 65535.0;
          else if (pr.type == 6) c /= 4294967295.0;
          slot[code] = c < 0.0 ? 0.0 : (c > 1.0 ? 1.0 : c);
        } else if (code < 12) {
          slot[code] = v;
        }
      }
    }
    uint64_t t0, t1;
    if (job.vertex) {
      const float x = static_cast<float>(slot[1]) * job.scale;
      const float y = static_cast<float>(slot[2]) * job.scale;
      const float z = static_cast<float>(slot[3]) * job.scale;
      // Tested after narrowing and scaling, since a finite double can exceed the float range and
      // the scale can push a float past it.
      if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) {
        job.error->store(1);
        return;
      }
      g->positions.x.data[a] = x;
      g->positions.y.data[a] = y;
      g->positions.z.data[a] = z;
      t0 = a;
      t1 = a + 1;
    } else {
      // Values given once per face are repeated for all its corners: a face with offsets 6 and 9
      // fills entries 6, 7 and 8.
      t0 = e->corner_offsets[a];
      t1 = e->corner_offsets[a + 1];
    }
    float n[3] = {0, 0, 0};
    if (job.normals_here) {
      const double len = std::sqrt(slot[4] * slot[4] + slot[5] * slot[5] + slot[6] * slot[6]);
      // Normals are brought to unit length, so (0, 3, 4) becomes (0, 0.6, 0.8). A zero normal
      // stays zero instead of being divided by 0.
      if (len > 0.0) {
        n[0] = static_cast<float>(slot[4] / len);
        n[1] = static_cast<float>(slot[5] / len);
        n[2] = static_cast<float>(slot[6] / len);
      }
    }
    for (uint64_t t = t0; t < t1; ++t) {
      if (job.normals_here) {
        g->normals.x.data[t] = n[0];
        g->normals.y.data[t] = n[1];
        g->normals.z.data[t] = n[2];
      }
      if (job.colors_here) {
        g->colors.x.data[t] = static_cast<float>(slot[7]);
        g->colors.y.data[t] = static_cast<float>(slot[8]);
        g->colors.z.data[t] = static_cast<float>(slot[9]);
      }
      if (job.uvs_here) {
        g->uvs.x.data[t] = static_cast<float>(slot[10]);
        g->uvs.y.data[t] = job.flip_v ? static_cast<float>(1.0 - slot[11]) : static_cast<float>(slot[11]);
        g->uvs.z.data[t] = 0.0f;
      }
    }
  }
}

// Per-vertex values into corner order: corner k takes its vertex's value.
bool To_corners(VectorArray* a, const IntArray* corners) {
  // Builds the new order in a separate array, because several corners may read the same vertex.
  // The corner indices must already be converted and range-checked, as they are used unchecked
  // here.
  VectorArray out;
  VectorArray_init(&out);
  if (!VectorArray_resize(&out, corners->count)) return false;
  const int32_t* cp = corners->data;
  Parallel_for(0, corners->count, kRecordGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t k = lo; k < hi; ++k) {
      const uint64_t v = static_cast<uint32_t>(cp[k]);
      out.x.data[k] = a->x.data[v];
      out.y.data[k] = a->y.data[v];
      out.z.data[k] = a->z.data[v];
    }
  });
  // The old planes are freed before the struct is overwritten, or their pointers would be lost;
  // `a` then owns the new ones.
  VectorArray_free(a);
  *a = out;
  return true;
}

}  // namespace

// Used after success and failure alike, so it copes with a state filled part of the way. The state
// itself is not freed, as it lives on its caller's stack.
void PlyReadState_free(PlyReadState* st) {
  if (!st) return;
  Geometry_free(&st->mesh);
  BrimFileIO_unmap(&st->map);
  for (uint32_t i = 0; i < st->element_count; ++i) {
    Heap_free(st->elements[i].properties);
    Heap_free(st->elements[i].starts);
    Heap_free(st->elements[i].corner_offsets);
  }
  Heap_free(st->elements);
  st->elements = nullptr;
  st->element_count = 0;
}

int ObjectsIO_read_ply(PlyReadState* st, const char* path, Geometry* out) {
  if (!path || !out) return Fail("null pointer");
  // Asked before the file is opened, so a read already cancelled touches no file.
  if (Cancelled(st->options)) return Fail("cancelled");
  if (!BrimFileIO_map_readonly(path, &st->map)) {
    // The file layer's reason and the path, which it does not name.
    ObjectsIO_set_error("ObjectsIO_read_ply: cannot open file: %s (%s)", BrimFileIO_last_error(), path);
    return 0;
  }
  if (!st->map.data || st->map.size == 0) return Fail("empty file");
  st->data_end = st->map.data + st->map.size;
  st->elements = static_cast<PlyElement*>(Heap_alloc_array(kPlyMaxElements, sizeof(PlyElement)));
  if (!st->elements) return Fail("allocation failed");
  const char* cursor = nullptr;
  if (!Parse_header(st, &cursor)) return 0;

  PlyElement* vertex = nullptr;
  PlyElement* face = nullptr;
  for (uint32_t i = 0; i < st->element_count; ++i) {
    PlyElement* e = &st->elements[i];
    if (Equals(e->name, e->name_length, "vertex")) vertex = e;
    if (Equals(e->name, e->name_length, "face")) face = e;
  }
  // The header alone settles these refusals, so they come before the scan allocates anything.
  // Scan_element also relies on the index list being there.
  if (!vertex || vertex->count == 0 || !Has(vertex, kXyz)) return Fail("missing vertex positions");
  if (!face || face->count == 0 || !Has(face, 1u << kCodeIndices)) {
    return Fail("no polygon faces (point-only PLY is not a mesh)");
  }
  // Unrelated elements are scanned too, since the data of vertex or face may follow them. A fault
  // in one of them fails the read.
  for (uint32_t i = 0; i < st->element_count; ++i) {
    PlyElement* e = &st->elements[i];
    if (!Scan_element(st, e, &cursor, e == vertex, e == face)) return 0;
  }

  // Normals and colours prefer the vertex element, while texture coordinates prefer the face list.
  // A channel is thus taken from one element even when both offer it.
  const bool normals_v = Has(vertex, kNormals), normals_f = !normals_v && Has(face, kNormals);
  const bool colors_v = Has(vertex, kColors), colors_f = !colors_v && Has(face, kColors);
  const bool uvs_f = Has(face, 1u << kCodeTex), uvs_v = !uvs_f && Has(vertex, kUv);
  const uint64_t v_count = vertex->count, f_count = face->count;
  // The entry past the last face is the total number of corners.
  const uint64_t k_count = face->corner_offsets[f_count];
  Geometry* g = &st->mesh;  // initialised with the state
  g->has_normals = normals_v || normals_f;
  g->has_colors = colors_v || colors_f;
  g->has_uvs = uvs_v || uvs_f;
  bool sized = VectorArray_resize(&g->positions, v_count) && PodArray_resize(AsPod(&g->face_offsets), f_count + 1) &&
               PodArray_resize(AsPod(&g->corner_points), k_count);
  // The length of a channel says how it is indexed: k_count entries are per corner, v_count
  // entries per vertex.
  if (sized && g->has_normals) sized = VectorArray_resize(&g->normals, normals_f ? k_count : v_count);
  if (sized && g->has_colors) sized = VectorArray_resize(&g->colors, colors_f ? k_count : v_count);
  if (sized && g->has_uvs) sized = VectorArray_resize(&g->uvs, uvs_f ? k_count : v_count);
  if (!sized) return Fail("allocation failed");
  const uint32_t* corner_offsets = face->corner_offsets;
  int32_t* face_offsets = g->face_offsets.data;
  Parallel_for(0, f_count + 1, kRecordGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) face_offsets[i] = static_cast<int32_t>(corner_offsets[i]);
  });
  // The face list writes u and v alone, so the third plane is cleared here; the vertex path writes
  // its own zeros.
  if (uvs_f) std::memset(g->uvs.z.data, 0, k_count * sizeof(float));

  std::atomic<int> error{0};
  const bool flip_v = !st->options || st->options->flags == 0;
  const float scale = st->options ? st->options->scale : 1.0f;
  // Vertices first, then faces. The error flag is tested after each pass, so bad vertices end the
  // read before the faces are touched.
  for (int pass = 0; pass < 2; ++pass) {
    const bool is_vertex = pass == 0;
    const RecordJob job{st,
                        is_vertex ? vertex : face,
                        is_vertex,
                        v_count,
                        is_vertex ? normals_v : normals_f,
                        is_vertex ? colors_v : colors_f,
                        is_vertex && uvs_v,
                        flip_v,
                        scale,
                        &error};
    const PlyElement* e = job.e;
    // The short path needs binary faces of one size with nothing but the index list. An index_type
    // of 0 sends the vertex pass and other faces to Read_records.
    const bool plain_faces = !is_vertex && st->encoding != 0 && e->stride && e->property_count == 1;
    const uint32_t index_type = plain_faces ? e->properties[0].type : 0;
    Parallel_for(0, is_vertex ? v_count : f_count, kRecordGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
      switch (index_type) {
        case 1: Read_plain_faces<1>(job, lo, hi); break;
        case 2: Read_plain_faces<2>(job, lo, hi); break;
        case 3: Read_plain_faces<3>(job, lo, hi); break;
        case 4: Read_plain_faces<4>(job, lo, hi); break;
        case 5: Read_plain_faces<5>(job, lo, hi); break;
        case 6: Read_plain_faces<6>(job, lo, hi); break;
        default: Read_records(job, lo, hi); break;
      }
    });
    if (error.load()) return Fail(Cancelled(st->options) ? "cancelled" : "invalid numeric value or vertex index");
  }
  // With as many corners as vertices the channels would read as per
  // corner, so vertex channels are put into corner order.
  if (k_count == v_count) {
    if ((normals_v && !To_corners(&g->normals, &g->corner_points)) ||
        (colors_v && !To_corners(&g->colors, &g->corner_points)) ||
        (uvs_v && !To_corners(&g->uvs, &g->corner_points))) {
      return Fail("allocation failed");
    }
  }
  // The last point at which a cancel counts; after it the result is handed over.
  if (Cancelled(st->options)) return Fail("cancelled");
  Geometry_move(out, g);
  return 1;
}

int ObjectsIO_read_ply_ex(const char* path, const ObjectsIOReadOptions* options, Geometry* out) {
  PlyReadState st;
  // Clearing comes first, then Geometry_init, so that the mesh is not wiped after being
  // initialised. The zeroed element table and count let PlyReadState_free run even if the read
  // stops at once.
  std::memset(&st, 0, sizeof(st));
  Geometry_init(&st.mesh);
  st.options = options;
  int ok = 0;
  // Keeps exceptions such as the bad_alloc of Parse_header inside the reader, so callers see 0 and
  // an error text, and the state below is still released.
  try {
    ok = ObjectsIO_read_ply(&st, path, out);
  } catch (...) {
    ok = Fail("allocation failed");
  }
  PlyReadState_free(&st);
  return ok;
}

}  // namespace brim
