// The usda serialiser: one walk over the prim tree writes the small text
// and cuts every array into jobs of about 1 MiB of text; the jobs are
// formatted on the pool into buffers sized up front, and the pieces are
// gathered in document order, so the bytes never depend on the schedule.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "runtime/parallel/parallel.h"
#include "usd/crate_codec/crate_codec.h"
#include "usd/crate_values/crate_values.h"
#include "usd/writer/writer_internal.h"
#include "usd/writer/writer_layer.h"
#include "usd/writer/writer_output.h"
#include "usd/writer/writer_usda.h"

namespace brim_usdw {

namespace {

// Elements per job come from dividing this target by a worst-case text size per element. The
// element bounds below therefore decide both where arrays are cut and how large the job buffers
// are; raising one changes the cuts too, while lowering one can let the formatter write past its
// buffer.
constexpr uint64_t kJobTextBytes = 1048576;
constexpr uint64_t kMinJobElements = 1024;
// The longest int32 text is -2147483648 with 11 characters, and the ", " before it makes 13.
constexpr uint64_t kIntElementBytes = 13;
constexpr uint64_t kPackedElementBytes = 80;
// Sixteen doubles of up to 24 characters make 384, and the brackets and separators add 42 more
// with the leading ", ", so 426 fits in 440.
constexpr uint64_t kMatrixElementBytes = 440;
constexpr uint64_t kJobSlack = 8;
// Enough for one number of any kind: the longest double, such as -1.7976931348623157e+308, takes
// 24 characters and the longest int64 takes 20.
constexpr size_t kNumberBytes = 32;

void Indent(std::string* t, int depth) { t->append(static_cast<size_t>(depth) * 4, ' '); }

void AppendDouble(std::string* t, double x) {
  char b[kNumberBytes];
  t->append(b, BrimUsdWriter_format_double(b, x));
}

// Out-of-range doubles become infinities rather than undefined casts.
float ToFloat(double x) {
  // NaN fails both comparisons and reaches the cast unchanged. The number formatter later writes
  // NaN as 0 and an infinity as the largest finite float, so 1e300 ends up as 3.4028235e+38.
  if (x > std::numeric_limits<float>::max()) return std::numeric_limits<float>::infinity();
  if (x < -std::numeric_limits<float>::max()) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(x);
}

void AppendFloat(std::string* t, double x) {
  char b[kNumberBytes];
  t->append(b, BrimUsdWriter_format_float(b, ToFloat(x)));
}

// Fractions are cut towards zero, so 2.9 gives 2 and -2.9 gives -2. NaN gives 0, and values beyond
// the range give the nearest limit.
int64_t ToInt64(double x) {
  if (std::isnan(x)) return 0;
  // As a double this literal rounds up to 2^63, which is one past the largest int64. The test has
  // to be >= so that 2^63 itself is not cast.
  if (x >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (x <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(x);
}

// "[", the quoted texts joined by ", ", "]".
void AppendQuotedList(std::string* t, const std::vector<std::string>& list) {
  t->push_back('[');
  for (size_t i = 0; i < list.size(); ++i) {
    if (i) t->append(", ");
    BrimUsdWriter_usda_quote(t, list[i]);
  }
  t->push_back(']');
}

// One metadata line: key = "value".
void QuotedLine(std::string* t, int depth, const char* key, std::string_view value) {
  Indent(t, depth);
  t->append(key);
  t->append(" = ");
  BrimUsdWriter_usda_quote(t, value);
  t->push_back('\n');
}

void AppendPathList(std::string* t, const std::vector<std::string>& paths) {
  // One path is written bare as </A>, two or more as [</A>, </B>]. An empty list would write
  // nothing after the caller's " = ", so callers check for that first.
  const bool bracket = paths.size() >= 2;
  if (bracket) t->push_back('[');
  for (size_t i = 0; i < paths.size(); ++i) {
    if (i) t->append(", ");
    t->push_back('<');
    t->append(paths[i]);
    t->push_back('>');
  }
  if (bracket) t->push_back(']');
}

void AppendMatrixValue(std::string* t, const double* m) {
  t->append("( ");
  for (int r = 0; r < 4; ++r) {
    if (r) t->append(", ");
    t->push_back('(');
    for (int c = 0; c < 4; ++c) {
      if (c) t->append(", ");
      // Row r, column c sits at r * 4 + c. For example 0.10000000149011612, the double value of
      // the float 0.1, is written as 0.1.
      const double x = m[r * 4 + c];
      // A number a float holds exactly is written with a float's digits.
      if (static_cast<double>(ToFloat(x)) == x) AppendFloat(t, x);
      else AppendDouble(t, x);
    }
    t->push_back(')');
  }
  t->append(" )");
}

// A property line's start: indent, then (with qualifiers) "custom" and
// "uniform" when set, the type and the name.
void PropertyHead(std::string* t, const Property& p, int depth, bool qualifiers) {
  Indent(t, depth + 1);
  if (qualifiers && p.custom) t->append("custom ");
  if (qualifiers && p.uniform) t->append("uniform ");
  t->append(p.type_name);
  t->push_back(' ');
  t->append(p.name);
}

// A property can take up to three statements: its declaration with the default value, its time
// samples and its connections. Array values inside it cut the text into pieces, so all text must
// go through the writer's own buffer to stay in order.
void WriteProperty(UsdaWriter* w, const Property& p, int depth) {
  std::string* t = &w->text;
  const bool has_value = p.value.kind != ValueKind::None;
  // A property without a value still gets a declaration unless it has connections, in which case
  // the .connect line below declares it.
  if (has_value || p.connections.empty()) {
    PropertyHead(t, p, depth, true);
    if (has_value) {
      t->append(" = ");
      BrimUsdWriter_usda_value(w, &w->text, p.value);
      t = &w->text;
    }
    // Null pointers and an element size of 0 mean that the entry is not set. The brackets appear
    // only when at least one of the three is.
    if (p.interpolation || p.element_size > 0 || p.color_space) {
      t->append(" (\n");
      if (p.color_space) QuotedLine(t, depth + 2, "colorSpace", p.color_space);
      if (p.element_size > 0) {
        Indent(t, depth + 2);
        t->append("elementSize = ");
        t->append(std::to_string(p.element_size));
        t->push_back('\n');
      }
      if (p.interpolation) QuotedLine(t, depth + 2, "interpolation", p.interpolation);
      Indent(t, depth + 1);
      t->push_back(')');
    }
    t->push_back('\n');
  }
  if (!p.time_samples.empty()) {
    // The samples repeat the type and name but not custom or uniform, as the declaration is a
    // statement of its own.
    PropertyHead(t, p, depth, false);
    t->append(".timeSamples = {\n");
    for (const TimeSample& s : p.time_samples) {
      Indent(t, depth + 2);
      AppendDouble(t, s.time);
      t->append(": ");
      BrimUsdWriter_usda_value(w, &w->text, s.value);
      t = &w->text;
      t->append(",\n");
    }
    Indent(t, depth + 1);
    t->append("}\n");
  }
  if (!p.connections.empty()) {
    PropertyHead(t, p, depth, true);
    t->append(".connect = ");
    AppendPathList(t, p.connections);
    t->push_back('\n');
  }
}

// Writes element i of an array job and returns the end.
char* FormatElement(const ArraySource& a, uint64_t i, char* out) {
  // Nothing here checks for room: the job's buffer must already be sized by the element bounds.
  // Strides are in bytes, and values are read with memcpy because source data need not be aligned.
  const auto* base = static_cast<const uint8_t*>(a.pointers[0]);
  if (a.storage == ArrayStorage::Ints) {
    int32_t v;
    std::memcpy(&v, base + i * a.strides[0], 4);
    return BrimUsdWriter_format_int(out, v);
  }
  if (a.storage == ArrayStorage::Components) {
    float v[4];
    // Single components are written without brackets. Wider elements go through fetch_components
    // into v, so components must not exceed 4.
    if (a.components == 1) {
      std::memcpy(&v[0], base + i * a.strides[0], 4);
      return BrimUsdWriter_format_float(out, v[0]);
    }
    BrimUsdWriter_fetch_components(a, i, v);
    *out++ = '(';
    for (int c = 0; c < a.components; ++c) {
      if (c) {
        *out++ = ',';
        *out++ = ' ';
      }
      out = BrimUsdWriter_format_float(out, v[c]);
    }
    *out++ = ')';
    return out;
  }
  // Packed elements lie back to back, element_size bytes apart, and strides are not used for them.
  const uint8_t* e = base + i * a.element_size;
  auto half = [&](int k) {
    uint16_t h;
    std::memcpy(&h, e + 2 * k, 2);
    return brim::BrimUsdCrate_half_to_float(h);
  };
  auto flt = [&](int k) {
    float f;
    std::memcpy(&f, e + 4 * k, 4);
    return f;
  };
  auto tuple = [&](auto get, const int* order, int n) {
    *out++ = '(';
    for (int k = 0; k < n; ++k) {
      if (k) {
        *out++ = ',';
        *out++ = ' ';
      }
      out = BrimUsdWriter_format_float(out, get(order[k]));
    }
    *out++ = ')';
  };
  // The real part is stored last but written first, so stored (x, y, z, w) becomes (w, x, y, z).
  // The Tuple case of usda_value applies the same order.
  static constexpr int kQuatOrder[4] = {3, 0, 1, 2};
  static constexpr int kInOrder[3] = {0, 1, 2};
  // The element type decides how the bytes are read: 7 is one half, 15 is 4 by 4 doubles, 17 is
  // four floats, 18 is four halves and 25 is three halves.
  switch (a.element_type) {
    case 7: return BrimUsdWriter_format_float(out, half(0));
    case 15: {
      *out++ = '(';
      for (int r = 0; r < 4; ++r) {
        if (r) {
          *out++ = ',';
          *out++ = ' ';
        }
        *out++ = '(';
        for (int c = 0; c < 4; ++c) {
          if (c) {
            *out++ = ',';
            *out++ = ' ';
          }
          double d;
          // Rows are stored one after another with 8 bytes per number, so row 1, column 2 starts
          // at byte 8 * 6 = 48.
          std::memcpy(&d, e + 8 * (r * 4 + c), 8);
          out = BrimUsdWriter_format_double(out, d);
        }
        *out++ = ')';
      }
      *out++ = ')';
      return out;
    }
    case 17: tuple(flt, kQuatOrder, 4); return out;
    case 18: tuple(half, kQuatOrder, 4); return out;
    case 25: tuple(half, kInOrder, 3); return out;
    default: {
      double d;
      std::memcpy(&d, e, 8);
      return BrimUsdWriter_format_double(out, d);
    }
  }
}

}  // namespace

// Largest text of one element, counting the ", " before it. For three float components it is 3 *
// 18 + 4 = 58, while the longest real text is 53: three numbers of 15, two inner separators, the
// brackets and the leading separator.
uint64_t BrimUsdWriter_usda_element_bound(const ArraySource& a) {
  if (a.storage == ArrayStorage::Ints) return kIntElementBytes;
  if (a.storage == ArrayStorage::Packed) return a.element_type == 15 ? kMatrixElementBytes : kPackedElementBytes;
  return uint64_t{a.components} * 18 + 4;
}

uint64_t BrimUsdWriter_usda_job_elements(const ArraySource& a) {
  // Components arrays are sized by their per-element bound, the others by
  // the Ints bound, which keeps every job near 1 MiB of text.
  const uint64_t b = a.storage == ArrayStorage::Ints ? kIntElementBytes : uint64_t{a.components} * 18 + 4;
  // With ints this gives 1048576 / 13 = 80659 elements per job, and with three components 1048576
  // / 58 = 18078. The minimum stops very wide elements from making a crowd of tiny jobs.
  const uint64_t s = kJobTextBytes / b;
  return s > kMinJobElements ? s : kMinJobElements;
}

// Quotes and backslashes get a backslash and a newline becomes \n, while other bytes below 0x20
// are left out. The unsigned comparison matters: with a signed char, the bytes of UTF-8 text would
// count as negative and be dropped.
void BrimUsdWriter_usda_quote(std::string* t, std::string_view s) {
  t->push_back('"');
  for (const char c : s) {
    if (c == '"' || c == '\\') {
      t->push_back('\\');
      t->push_back(c);
    } else if (c == '\n') {
      t->append("\\n");
    } else if (static_cast<unsigned char>(c) >= 0x20) {
      t->push_back(c);
    }
  }
  t->push_back('"');
}

void BrimUsdWriter_usda_asset(std::string* t, std::string_view s) {
  const char* mark = s.find('@') != std::string_view::npos ? "@@@" : "@";
  t->append(mark);
  t->append(s);
  t->append(mark);
}

// Closes the text gathered so far as a piece of its own. It must run before array jobs are added,
// since the order of pieces is the order of the document.
void BrimUsdWriter_usda_flush_text(UsdaWriter* w) {
  if (w->text.empty()) return;
  TextPiece& p = w->pieces.emplace_back();
  p.kind = 1;
  p.text = std::move(w->text);
  // A moved-from string has no promised content, so it is cleared before the writer appends to it
  // again.
  w->text.clear();
}

// For an array value, t must be the writer's own text buffer. The opening bracket goes to t, the
// jobs follow the flushed text, and the closing bracket starts the next piece; another buffer
// would lose that order.
void BrimUsdWriter_usda_value(UsdaWriter* w, std::string* t, const Value& v) {
  switch (v.kind) {
    case ValueKind::None: return;
    case ValueKind::Bool: t->push_back(v.numbers[0] != 0 || std::isnan(v.numbers[0]) ? '1' : '0'); return;
    case ValueKind::Int: {
      char b[kNumberBytes];
      t->append(b, BrimUsdWriter_format_int(b, ToInt64(v.numbers[0])));
      return;
    }
    case ValueKind::Float:
    case ValueKind::Half: AppendFloat(t, v.numbers[0]); return;
    case ValueKind::Double: AppendDouble(t, v.numbers[0]); return;
    case ValueKind::Token:
    case ValueKind::String: BrimUsdWriter_usda_quote(t, v.text); return;
    case ValueKind::Asset: BrimUsdWriter_usda_asset(t, v.text); return;
    case ValueKind::TokenList: AppendQuotedList(t, v.text_list); return;
    case ValueKind::Tuple: {
      if (v.tuple_type == 15) {
        AppendMatrixValue(t, v.numbers);
        return;
      }
      const bool quat = v.tuple_type >= 16 && v.tuple_type <= 18;
      const bool dbl = brim::BrimUsdCrate_value_type(v.tuple_type).scalar_kind == brim::kBrimUsdScalarF64;
      // At most 16 numbers are read, whatever count the value claims.
      const int n = v.tuple_count > 16 ? 16 : v.tuple_count;
      t->push_back('(');
      for (int k = 0; k < n; ++k) {
        if (k) t->append(", ");
        // For a quaternion k = 0, 1, 2, 3 reads slots 3, 0, 1, 2, which puts the real part first.
        const int src = quat && n == 4 ? (k + 3) % 4 : k;
        if (dbl) AppendDouble(t, v.numbers[src]);
        else AppendFloat(t, v.numbers[src]);
      }
      t->push_back(')');
      return;
    }
    case ValueKind::Array: {
      t->push_back('[');
      // An index outside the layer's arrays is treated like an empty array, and both are written
      // as [].
      const bool valid = v.array >= 0 && static_cast<size_t>(v.array) < w->layer->arrays.size();
      const ArraySource* a = valid ? &w->layer->arrays[static_cast<size_t>(v.array)] : nullptr;
      if (a && a->count > 0) {
        // The walk may hold `t` as the writer's own buffer: flush it first.
        BrimUsdWriter_usda_flush_text(w);
        const uint64_t s = BrimUsdWriter_usda_job_elements(*a);
        const uint64_t b = a->storage == ArrayStorage::Ints ? kIntElementBytes : uint64_t{a->components} * 18 + 4;
        // The jobs cover the array without gaps. For 200000 ints they are 0 to 80659, 80659 to
        // 161318 and 161318 to 200000, the last one cut short by the count.
        for (uint64_t first = 0; first < a->count; first += s) {
          TextPiece& job = w->pieces.emplace_back();
          job.kind = 0;
          job.array = v.array;
          job.first = first;
          job.end = first + s < a->count ? first + s : a->count;
          // This capacity holds for Ints and Components arrays. Packed jobs get theirs replaced in
          // serialize_usda before any buffer is allocated.
          job.capacity = (job.end - job.first) * b + kJobSlack;
        }
        t = &w->text;
      }
      t->push_back(']');
      return;
    }
  }
}

// The depth is that of the prim, so the line is indented one level more. An entry is its asset
// path followed directly by its prim path, as in @a.usd@</Root>, and either part may be absent.
void BrimUsdWriter_usda_list_op(UsdaWriter* w, const char* word, const std::vector<Reference>& list, int depth) {
  if (list.empty()) return;
  std::string* t = &w->text;
  Indent(t, depth + 1);
  t->append("prepend ");
  t->append(word);
  t->append(" = ");
  const bool bracket = list.size() >= 2;
  if (bracket) t->push_back('[');
  for (size_t i = 0; i < list.size(); ++i) {
    if (i) t->append(", ");
    if (!list[i].asset_path.empty()) BrimUsdWriter_usda_asset(t, list[i].asset_path);
    if (!list[i].prim_path.empty()) {
      t->push_back('<');
      t->append(list[i].prim_path);
      t->push_back('>');
    }
  }
  if (bracket) t->push_back(']');
  t->push_back('\n');
}

// Writes one prim and then its children by recursion, which makes the order of the pieces follow
// the tree. The child indices must form a tree, since a cycle would never end.
void BrimUsdWriter_usda_prim(UsdaWriter* w, int32_t index, int depth) {
  const PrimSpec& p = w->layer->prims[static_cast<size_t>(index)];
  std::string* t = &w->text;
  Indent(t, depth);
  t->append(p.specifier == 1 ? "over " : p.specifier == 2 ? "class " : "def ");
  if (!p.type_name.empty()) {
    t->append(p.type_name);
    t->push_back(' ');
  }
  BrimUsdWriter_usda_quote(t, p.name);
  // For active and instanceable, -1 means not set, while 0 and 1 are both written out. The
  // parentheses are opened only if something will stand in them.
  const bool metadata = !p.kind.empty() || p.instanceable != -1 || p.active != -1 || !p.api_schemas.empty() ||
                        !p.references.empty() || !p.payloads.empty();
  if (metadata) {
    t->append(" (\n");
    if (p.active != -1) {
      Indent(t, depth + 1);
      t->append(p.active ? "active = true\n" : "active = false\n");
    }
    if (!p.api_schemas.empty()) {
      Indent(t, depth + 1);
      t->append("prepend apiSchemas = ");
      AppendQuotedList(t, p.api_schemas);
      t->push_back('\n');
    }
    if (p.instanceable != -1) {
      Indent(t, depth + 1);
      t->append(p.instanceable ? "instanceable = true\n" : "instanceable = false\n");
    }
    if (!p.kind.empty()) QuotedLine(t, depth + 1, "kind", p.kind);
    BrimUsdWriter_usda_list_op(w, "payload", p.payloads, depth);
    BrimUsdWriter_usda_list_op(w, "references", p.references, depth);
    Indent(t, depth);
    t->push_back(')');
  }
  t->push_back('\n');
  Indent(t, depth);
  t->append("{\n");
  for (const Property& prop : p.properties) WriteProperty(w, prop, depth);
  t = &w->text;
  for (const Relationship& r : p.relationships) {
    Indent(t, depth + 1);
    t->append("rel ");
    t->append(r.name);
    if (!r.targets.empty()) {
      t->append(" = ");
      AppendPathList(t, r.targets);
    }
    t->push_back('\n');
  }
  const bool bare = p.properties.empty() && p.relationships.empty();
  for (size_t i = 0; i < p.children.size(); ++i) {
    // A blank line separates a child from whatever precedes it in the block. The first child of a
    // prim without properties or relationships follows the brace directly.
    if (i > 0 || !bare) w->text.push_back('\n');
    BrimUsdWriter_usda_prim(w, p.children[i], depth + 1);
  }
  t = &w->text;
  Indent(t, depth);
  t->append("}\n");
}

void BrimUsdWriter_usda_header(UsdaWriter* w) {
  const Layer& l = *w->layer;
  std::string* t = &w->text;
  t->append("#usda 1.0\n(\n");
  if (!l.creator.empty()) {
    t->append("    customLayerData = {\n        string creator = ");
    BrimUsdWriter_usda_quote(t, l.creator);
    t->append("\n    }\n");
  }
  if (!l.default_prim.empty()) QuotedLine(t, 1, "defaultPrim", l.default_prim);
  if (!l.doc.empty()) QuotedLine(t, 1, "doc", l.doc);
  // Without a positive rate all four time entries are left out. They are written in two groups
  // because the metadata keys are kept in alphabetical order, with metersPerUnit between them.
  const bool times = l.time_codes_per_second > 0;
  if (times) {
    t->append("    endTimeCode = ");
    AppendDouble(t, l.end_time_code);
    t->append("\n    framesPerSecond = ");
    AppendDouble(t, l.time_codes_per_second);
    t->push_back('\n');
  }
  t->append("    metersPerUnit = ");
  AppendDouble(t, l.meters_per_unit);
  if (times) {
    t->append("\n    startTimeCode = ");
    AppendDouble(t, l.start_time_code);
    t->append("\n    timeCodesPerSecond = ");
    AppendDouble(t, l.time_codes_per_second);
  }
  t->append("\n    upAxis = ");
  BrimUsdWriter_usda_quote(t, l.up_axis);
  t->append("\n)\n");
  // Entry 0 is the root and must exist. It has no block of its own; its children become the
  // top-level prims.
  for (const int32_t child : l.prims[0].children) {
    w->text.push_back('\n');
    BrimUsdWriter_usda_prim(w, child, 0);
  }
  // The text after the last array is still in the writer's buffer and would be missing from the
  // output without this flush.
  BrimUsdWriter_usda_flush_text(w);
}

uint64_t BrimUsdWriter_format_array_job(const Layer& layer, TextPiece* job) {
  const ArraySource& a = layer.arrays[static_cast<size_t>(job->array)];
  char* out = job->buffer.get();
  char* const start = out;
  for (uint64_t i = job->first; i < job->end; ++i) {
    // The test is against 0 and not job->first: a later job starts with the separator that joins
    // it to the job before. The pieces can then be put together with nothing added between them.
    if (i > 0) {
      *out++ = ',';
      *out++ = ' ';
    }
    out = FormatElement(a, i, out);
  }
  job->length = static_cast<uint64_t>(out - start);
  return job->length;
}

bool BrimUsdWriter_serialize_usda(const Layer& layer, bool serial, PieceList* out) {
  const bool profile = BrimUsdWriter_profile_enabled();
  const double ta = profile ? brim::Clock_now_ms() : 0;
  UsdaWriter w;
  w.layer = &layer;
  BrimUsdWriter_usda_header(&w);
  const double tb = profile ? brim::Clock_now_ms() : 0;
  // The walk has to be finished here. The pool works through pointers into this vector, so no
  // piece may be added once formatting starts.
  for (TextPiece& p : w.pieces) {
    if (p.kind != 0) continue;
    const ArraySource& a = layer.arrays[static_cast<size_t>(p.array)];
    if (a.storage == ArrayStorage::Packed) {
      const uint64_t per = a.element_type == 15 ? kMatrixElementBytes : kPackedElementBytes;
      p.capacity = (p.end - p.first) * per + kJobSlack;
    }
    // A plain new leaves the characters uninitialised, which spares clearing about 1 MiB per job.
    // Only the first length bytes hold text afterwards.
    p.buffer.reset(new char[p.capacity]);
  }
  struct Context {
    const Layer* layer;
    std::vector<TextPiece>* pieces;
  } ctx{&layer, &w.pieces};
  BrimUsdWriter_parallel_range(w.pieces.size(), 1, serial, &ctx, [](void* c, uint64_t lo, uint64_t hi) {
    const Context& k = *static_cast<const Context*>(c);
    for (uint64_t i = lo; i < hi; ++i) {
      TextPiece& p = (*k.pieces)[i];
      // A job writes to its own piece and only reads the layer, so jobs can run in any order.
      if (p.kind == 0) BrimUsdWriter_format_array_job(*k.layer, &p);
    }
  });
  out->spans.clear();
  out->texts.clear();
  out->buffers.clear();
  out->total = 0;
  for (TextPiece& p : w.pieces) {
    if (p.kind == 1) {
      if (p.text.empty()) continue;
      std::string& kept = out->texts.emplace_back(std::move(p.text));
      // The span points into the stored string, and a short string keeps its characters inside
      // itself. The list of texts must therefore not move its elements as it grows.
      out->spans.emplace_back(kept.data(), kept.size());
      out->total += kept.size();
    } else if (p.length > 0) {
      // Moving the buffer's owner below leaves the characters where they are, so this span stays
      // valid as long as out->buffers holds them.
      out->spans.emplace_back(p.buffer.get(), p.length);
      out->total += p.length;
      out->buffers.push_back(std::move(p.buffer));
    }
  }
  if (profile) {
    std::fprintf(stderr, "[brimusd usda] prim walk %.1f ms (%zu jobs), array formatting %.1f ms, %.1f MB\n",
                 tb - ta, w.pieces.size(), brim::Clock_now_ms() - tb, static_cast<double>(out->total) / 1048576.0);
  }
  return true;
}

}  // namespace brim_usdw
