// The record writer: chunks of copied bytes and external ranges in one
// segment list, headers written as placeholders and patched on close.
#include <cstring>

#include "io/export/fbx_writer/fbx_writer.h"

namespace brim {

namespace {

// Builds a tree of binary FBX records in memory and hands it on as an ordered list of byte ranges.
// Small data is copied into growing chunks, while large raw data and array jobs sit between them
// as bare pointers; position counts both, so it is the file offset of the next byte. Opening a
// record reserves a zeroed header and pushes its place on a stack, and closing it fills that
// header in, so begin and end calls must pair up. A record's properties have to come before its
// child records. The segment list is read out last, once the records are closed.
std::vector<char>* Current_chunk(FbxWriter* w) {
  // A negative chunk number marks an external range. Copied bytes that follow one need a fresh
  // chunk, or they would land ahead of it in the file.
  if (w->segments.empty() || w->segments.back().chunk < 0) {
    w->chunks.emplace_back();
    w->chunks.back().reserve(kFbxChunkReserve);
    w->segments.push_back({static_cast<int32_t>(w->chunks.size() - 1), nullptr, 0});
  }
  return &w->chunks[static_cast<size_t>(w->segments.back().chunk)];
}

// The type T fixes the width on disk, so changing an argument's type changes the format. The bytes
// go out as they lie in memory, in the host's byte order.
template <typename T>
void Put(FbxWriter* w, T v) {
  FbxWriter_append(w, &v, sizeof(T));
}

FbxOpenRecord& Top(FbxWriter* w) { return w->stack.back(); }

// Counts one property on the innermost open record, whatever its size, and writes the type code.
// The caller must append the payload directly afterwards.
void Property(FbxWriter* w, char code) {
  ++Top(w).property_count;
  Put<char>(w, code);
}

}  // namespace

void FbxWriter_init(FbxWriter* writer, uint8_t wide) {
  writer->wide = wide;
  writer->chunks.clear();
  writer->segments.clear();
  writer->stack.clear();
  writer->position = 0;
}

void FbxWriter_free(FbxWriter* writer) { FbxWriter_init(writer, writer->wide); }

void FbxWriter_append(FbxWriter* writer, const void* bytes, uint64_t length) {
  // Returning here keeps an empty write from starting a chunk.
  if (length == 0) return;
  std::vector<char>* chunk = Current_chunk(writer);
  const char* p = static_cast<const char*>(bytes);
  chunk->insert(chunk->end(), p, p + length);
  writer->position += length;
}

void FbxWriter_append_zeros(FbxWriter* writer, uint64_t length) {
  if (length == 0) return;
  std::vector<char>* chunk = Current_chunk(writer);
  chunk->resize(chunk->size() + length, 0);
  writer->position += length;
}

// Stores the pointer, not the bytes, so the data must stay alive and unchanged until the segments
// have been handed on.
void FbxWriter_add_external(FbxWriter* writer, const void* bytes, uint64_t length) {
  if (length == 0) return;
  writer->segments.push_back({-1, static_cast<const char*>(bytes), length});
  writer->position += length;
}

void FbxWriter_mark_nested(FbxWriter* writer) {
  FbxOpenRecord& r = Top(writer);
  // The first child freezes the parent's property length. A later child must not measure again,
  // because position has by then moved past the first child's bytes.
  if (!r.length_fixed) {
    r.property_length = writer->position - r.first_property;
    r.length_fixed = 1;
  }
  r.nested = 1;
}

void FbxWriter_null_record(FbxWriter* writer) { FbxWriter_append_zeros(writer, writer->wide ? 25 : 13); }

void FbxWriter_begin_record(FbxWriter* writer, const char* name) {
  // This has to happen before the new header is added, or the parent's property length would
  // include it.
  if (!writer->stack.empty()) FbxWriter_mark_nested(writer);
  std::vector<char>* chunk = Current_chunk(writer);
  FbxOpenRecord r{};
  // A chunk number and an offset are kept instead of an address, because the chunk's storage can
  // move as it grows.
  r.chunk = writer->segments.back().chunk;
  r.offset = chunk->size();
  const size_t n = std::strlen(name);
  FbxWriter_append_zeros(writer, writer->wide ? 24 : 12);
  Put<uint8_t>(writer, static_cast<uint8_t>(n));
  FbxWriter_append(writer, name, n);
  r.first_property = writer->position;
  writer->stack.push_back(r);
}

void FbxWriter_end_record(FbxWriter* writer) {
  FbxOpenRecord r = Top(writer);
  // Taken before the null record is added, so those bytes don't count as properties. For example,
  // a narrow record "Count" begun at position 100 has 12 header bytes, 1 length byte and 5 name
  // bytes, so first_property is 118; one i32 property takes 5 bytes and ends at 123, which gives
  // the fields {123, 1, 5}.
  const uint64_t length = r.length_fixed ? r.property_length : writer->position - r.first_property;
  // The null record ends a list of children, and a record with neither properties nor children
  // gets one too. It is written before the header is patched, so that the end offset lies behind
  // it.
  if (r.nested || r.property_count == 0) FbxWriter_null_record(writer);
  char* header = writer->chunks[static_cast<size_t>(r.chunk)].data() + r.offset;
  if (writer->wide) {
    const uint64_t fields[3] = {writer->position, r.property_count, length};
    std::memcpy(header, fields, sizeof(fields));
  } else {
    // The version choice keeps a narrow document below 2^32 bytes; a
    // larger one is built again in the wide form.
    const uint32_t fields[3] = {static_cast<uint32_t>(writer->position), static_cast<uint32_t>(r.property_count),
                                static_cast<uint32_t>(length)};
    std::memcpy(header, fields, sizeof(fields));
  }
  writer->stack.pop_back();
}

void FbxWriter_add_bool(FbxWriter* writer, bool b) {
  Property(writer, 'C');
  Put<char>(writer, b ? 'T' : 'F');
}

void FbxWriter_add_i32(FbxWriter* writer, int32_t v) {
  Property(writer, 'I');
  Put(writer, v);
}

void FbxWriter_add_i64(FbxWriter* writer, int64_t v) {
  Property(writer, 'L');
  Put(writer, v);
}

void FbxWriter_add_f64(FbxWriter* writer, double v) {
  Property(writer, 'D');
  Put(writer, v);
}

void FbxWriter_add_string(FbxWriter* writer, const char* text, uint64_t length) {
  Property(writer, 'S');
  Put(writer, static_cast<uint32_t>(length));
  FbxWriter_append(writer, text, length);
}

// The size comes from the string object, so zero bytes inside the text are kept.
void FbxWriter_add_string(FbxWriter* writer, const std::string& text) {
  FbxWriter_add_string(writer, text.data(), text.size());
}

void FbxWriter_add_raw(FbxWriter* writer, const void* bytes, uint64_t length) {
  Property(writer, 'R');
  Put(writer, static_cast<uint32_t>(length));
  // A length equal to the limit is still copied. Both branches advance position by the same
  // amount, so record offsets don't depend on the choice.
  if (length > kFbxRawCopyMax) {
    FbxWriter_add_external(writer, bytes, length);
  } else {
    FbxWriter_append(writer, bytes, length);
  }
}

// No length is written, so a reader must be able to tell the payload size from the code alone.
void FbxWriter_add_scalar(FbxWriter* writer, char code, const void* bytes, uint64_t length) {
  Property(writer, code);
  FbxWriter_append(writer, bytes, length);
}

namespace {
// Writes the element count, a zero encoding field for uncompressed data, and the payload size in
// bytes. Ten 4-byte elements give {10, 0, 40}, and the caller then has to append exactly those 40
// bytes.
void Array_header(FbxWriter* w, char code, uint64_t count, uint64_t bytes) {
  Property(w, code);
  const uint32_t h[3] = {static_cast<uint32_t>(count), 0u, static_cast<uint32_t>(bytes)};
  FbxWriter_append(w, h, sizeof(h));
}
}  // namespace

// Copies the elements at any size, so the caller may release them after the call; the job variant
// below can keep a pointer instead.
void FbxWriter_add_array32(FbxWriter* writer, char code, const void* elements, uint64_t count) {
  Array_header(writer, code, count, count * 4);
  FbxWriter_append(writer, elements, count * 4);
}

void FbxWriter_add_array64(FbxWriter* writer, char code, const void* elements, uint64_t count) {
  Array_header(writer, code, count, count * 8);
  FbxWriter_append(writer, elements, count * 8);
}

void FbxWriter_add_array_job(FbxWriter* writer, const FbxArrayJob* job) {
  const uint64_t bytes = FbxArrayJob_bytes(job);
  Array_header(writer, job->type, job->count, bytes);
  if (bytes > kFbxArrayCopyMax) {
    FbxWriter_add_external(writer, job->data, bytes);
  } else {
    FbxWriter_append(writer, job->data, bytes);
  }
}

void FbxWriter_record_i32(FbxWriter* writer, const char* name, int32_t v) {
  FbxWriter_begin_record(writer, name);
  FbxWriter_add_i32(writer, v);
  FbxWriter_end_record(writer);
}

void FbxWriter_record_f64(FbxWriter* writer, const char* name, double v) {
  FbxWriter_begin_record(writer, name);
  FbxWriter_add_f64(writer, v);
  FbxWriter_end_record(writer);
}

void FbxWriter_record_string(FbxWriter* writer, const char* name, const std::string& text) {
  FbxWriter_begin_record(writer, name);
  FbxWriter_add_string(writer, text);
  FbxWriter_end_record(writer);
}

// Leaves the record open: the caller adds the values and then ends it. An empty text still counts
// as a property and takes 5 bytes, its code and a zero length, so the values stay in fifth place
// and after.
void FbxWriter_begin_p(FbxWriter* writer, const char* name, const char* type, const char* label, const char* flags) {
  FbxWriter_begin_record(writer, "P");
  FbxWriter_add_string(writer, name, std::strlen(name));
  FbxWriter_add_string(writer, type, std::strlen(type));
  FbxWriter_add_string(writer, label, std::strlen(label));
  FbxWriter_add_string(writer, flags, std::strlen(flags));
}

void FbxWriter_p_int(FbxWriter* writer, const char* name, int32_t v) {
  FbxWriter_begin_p(writer, name, "int", "Integer", "");
  FbxWriter_add_i32(writer, v);
  FbxWriter_end_record(writer);
}

void FbxWriter_p_enum(FbxWriter* writer, const char* name, int32_t v) {
  FbxWriter_begin_p(writer, name, "enum", "", "");
  FbxWriter_add_i32(writer, v);
  FbxWriter_end_record(writer);
}

void FbxWriter_p_bool(FbxWriter* writer, const char* name, bool v) {
  FbxWriter_begin_p(writer, name, "bool", "", "");
  FbxWriter_add_i32(writer, v ? 1 : 0);
  FbxWriter_end_record(writer);
}

void FbxWriter_p_double(FbxWriter* writer, const char* name, double v) {
  FbxWriter_begin_p(writer, name, "double", "Number", "");
  FbxWriter_add_f64(writer, v);
  FbxWriter_end_record(writer);
}

void FbxWriter_p_number(FbxWriter* writer, const char* name, double v) {
  FbxWriter_begin_p(writer, name, "Number", "", "A");
  FbxWriter_add_f64(writer, v);
  FbxWriter_end_record(writer);
}

void FbxWriter_p_color(FbxWriter* writer, const char* name, double r, double g, double b) {
  FbxWriter_begin_p(writer, name, "Color", "", "A");
  FbxWriter_add_f64(writer, r);
  FbxWriter_add_f64(writer, g);
  FbxWriter_add_f64(writer, b);
  FbxWriter_end_record(writer);
}

// The name is written twice, since it also serves as the type text.
void FbxWriter_p_vector(FbxWriter* writer, const char* name, const char* flags, double x, double y, double z) {
  FbxWriter_begin_p(writer, name, name, "", flags);
  FbxWriter_add_f64(writer, x);
  FbxWriter_add_f64(writer, y);
  FbxWriter_add_f64(writer, z);
  FbxWriter_end_record(writer);
}

void FbxWriter_p_ktime(FbxWriter* writer, const char* name, int64_t v) {
  FbxWriter_begin_p(writer, name, "KTime", "Time", "");
  FbxWriter_add_i64(writer, v);
  FbxWriter_end_record(writer);
}

void FbxWriter_transform_props(FbxWriter* writer, const float* matrix, bool skip_decompose, bool inherit_type,
                               bool animated) {
  // These defaults are the identity transform and are what gets written when decomposition is
  // skipped; the matrix isn't read in that case.
  float t[3] = {0, 0, 0}, r[3] = {0, 0, 0}, s[3] = {1, 1, 1};
  if (!skip_decompose) Mat4_decompose_trs(matrix, t, r, s);
  const char* flags = animated ? "A+" : "A";
  FbxWriter_begin_record(writer, "Properties70");
  FbxWriter_p_vector(writer, "Lcl Translation", flags, t[0], t[1], t[2]);
  FbxWriter_p_vector(writer, "Lcl Rotation", flags, r[0], r[1], r[2]);
  FbxWriter_p_vector(writer, "Lcl Scaling", flags, s[0], s[1], s[2]);
  if (inherit_type) FbxWriter_p_enum(writer, "InheritType", 1);
  FbxWriter_p_int(writer, "DefaultAttributeIndex", 0);
  FbxWriter_end_record(writer);
}

void FbxWriter_layer_element_ref(FbxWriter* writer, const char* type_name) {
  FbxWriter_begin_record(writer, "LayerElement");
  FbxWriter_record_string(writer, "Type", type_name);
  FbxWriter_record_i32(writer, "TypedIndex", 0);
  FbxWriter_end_record(writer);
}

void FbxWriter_object_type(FbxWriter* writer, const char* name, uint32_t count) {
  // A type with no objects leaves no record at all.
  if (count == 0) return;
  FbxWriter_begin_record(writer, "ObjectType");
  FbxWriter_add_string(writer, name, std::strlen(name));
  FbxWriter_record_i32(writer, "Count", static_cast<int32_t>(count));
  FbxWriter_end_record(writer);
}

// The child id goes before the parent id; swapping them would reverse the link.
void FbxWriter_connect_oo(FbxWriter* writer, int64_t child, int64_t parent) {
  FbxWriter_begin_record(writer, "C");
  FbxWriter_add_string(writer, "OO", 2);
  FbxWriter_add_i64(writer, child);
  FbxWriter_add_i64(writer, parent);
  FbxWriter_end_record(writer);
}

void FbxWriter_connect_op(FbxWriter* writer, int64_t child, int64_t parent, const char* property) {
  FbxWriter_begin_record(writer, "C");
  FbxWriter_add_string(writer, "OP", 2);
  FbxWriter_add_i64(writer, child);
  FbxWriter_add_i64(writer, parent);
  FbxWriter_add_string(writer, property, std::strlen(property));
  FbxWriter_end_record(writer);
}

// Pushes the ranges in file order. Call it after the last record has ended, because an open
// record's header still holds zeros, and add nothing while the pushed pointers are in use, since
// appending can move chunk storage.
void FbxWriter_segments(const FbxWriter* writer, ObjectsIOOutput* output) {
  for (const FbxSegmentEntry& s : writer->segments) {
    if (s.chunk >= 0) {
      const std::vector<char>& c = writer->chunks[static_cast<size_t>(s.chunk)];
      ObjectsIOOutput_push(output, c.data(), c.size());
    } else {
      ObjectsIOOutput_push(output, s.data, s.length);
    }
  }
}

}  // namespace brim
