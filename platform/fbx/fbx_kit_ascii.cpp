// The ASCII reader: "Name: value, value {" records, "; ..." comments (also
// inside number lists), and "*N { a: ... }" number lists, whose text is
// found now and parsed later (on the task list when long).
#include <charconv>
#include <cstring>

#include "platform/fbx/fbx_kit_internal.h"

namespace brim::fbxkit {

namespace {

bool IsSpace(uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }
bool IsNameChar(uint8_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '|' ||
         c == '-' || c == '.' || c == '+';
}

// The '}' that closes an array's text at p, or null: a comment runs to its
// line's end, and a brace inside one closes nothing.
const uint8_t* Array_end(const uint8_t* p, const uint8_t* end) {
  const auto* close = static_cast<const uint8_t*>(std::memchr(p, '}', size_t(end - p)));
  if (!close) return nullptr;
  const auto* comment = static_cast<const uint8_t*>(std::memchr(p, ';', size_t(close - p)));
  if (!comment) return close;
  for (p = comment; p < end; ++p) {
    if (*p == ';') {
      const void* lf = std::memchr(p, '\n', size_t(end - p));
      if (!lf) return nullptr;
      p = static_cast<const uint8_t*>(lf);
    } else if (*p == '}') {
      return p;
    }
  }
  return nullptr;
}

// The version a file's first line names ("; FBX 6.1.0 project file" gives
// 6100), or 0.
uint32_t Comment_version(const uint8_t* data, uint64_t size) {
  static constexpr char kLead[] = "; FBX ";
  const uint64_t lead = sizeof(kLead) - 1;
  if (size < lead || std::memcmp(data, kLead, lead) != 0) return 0;
  uint32_t parts[3] = {0, 0, 0};
  uint64_t at = lead;
  for (int k = 0; k < 3; ++k) {
    if (at >= size || data[at] < '0' || data[at] > '9') return 0;
    while (at < size && data[at] >= '0' && data[at] <= '9' && parts[k] < 100) parts[k] = parts[k] * 10 + (data[at++] - '0');
    if (k < 2) {
      if (at >= size || data[at] != '.') return 0;
      ++at;
    }
  }
  return parts[0] * 1000 + parts[1] * 100 + parts[2];
}

struct Reader {
  const uint8_t* data;
  uint64_t size;
  uint64_t at = 0;
  Document* doc;
  LoadState* state;

  bool end() const { return at >= size; }

  // Spaces, line ends and comments.
  void skip_all() {
    while (at < size) {
      const uint8_t c = data[at];
      if (IsSpace(c)) {
        ++at;
      } else if (c == ';') {
        while (at < size && data[at] != '\n') ++at;
      } else {
        break;
      }
    }
  }
  // Spaces on this line only; reports whether a line end (or comment) came.
  bool skip_line_space() {
    bool newline = false;
    while (at < size) {
      const uint8_t c = data[at];
      if (c == '\n') {
        newline = true;
        ++at;
      } else if (c == ';') {
        while (at < size && data[at] != '\n') ++at;
      } else if (IsSpace(c)) {
        ++at;
      } else {
        break;
      }
      if (newline) break;
    }
    return newline;
  }

  std::string_view name() {
    const uint64_t start = at;
    while (at < size && IsNameChar(data[at])) ++at;
    return std::string_view(reinterpret_cast<const char*>(data + start), at - start);
  }

  Value number_or_word() {
    const uint64_t start = at;
    while (at < size && !IsSpace(data[at]) && data[at] != ',' && data[at] != '{' && data[at] != '}' &&
           data[at] != ';')
      ++at;
    const char* b = reinterpret_cast<const char*>(data + start);
    const char* e = reinterpret_cast<const char*>(data + at);
    Value v;
    if (b == e) Fail(2, "missing value");
    const bool numeric = (*b >= '0' && *b <= '9') || *b == '-' || *b == '+' || *b == '.';
    if (numeric) {
      const char* p = *b == '+' ? b + 1 : b;
      bool is_float = false;
      for (const char* q = p; q < e; ++q) {
        if (*q == '.' || *q == 'e' || *q == 'E' || *q == 'n' || *q == 'i') is_float = true;
      }
      if (!is_float) {
        int64_t i = 0;
        auto r = std::from_chars(p, e, i);
        if (r.ec == std::errc() && r.ptr == e) {
          v.type = 'I';
          v.i = i;
          return v;
        }
      }
      double d = 0.0;
      auto r = std::from_chars(p, e, d);
      if (r.ec == std::errc() && r.ptr == e) {
        v.type = 'F';
        v.d = d;
        return v;
      }
      Fail(2, "bad number");
    }
    v.type = 'S';
    v.s = std::string_view(b, size_t(e - b));
    return v;
  }

  Value quoted() {
    ++at;  // the opening quote
    const uint64_t start = at;
    const void* q = std::memchr(data + at, '"', size - at);
    if (!q) Fail(2, "unterminated string");
    at = uint64_t(static_cast<const uint8_t*>(q) - data);
    Value v;
    v.type = 'S';
    std::string_view raw(reinterpret_cast<const char*>(data + start), at - start);
    ++at;
    if (raw.find("&quot;") != std::string_view::npos) {
      auto text = std::make_unique<std::string>();
      for (size_t k = 0; k < raw.size(); ++k) {
        if (raw.compare(k, 6, "&quot;") == 0) {
          text->push_back('"');
          k += 5;
        } else {
          text->push_back(raw[k]);
        }
      }
      v.s = *text;
      doc->texts.push_back(std::move(text));
    } else {
      v.s = raw;
    }
    return v;
  }

  // "*N {" has been read up to the star; finds the list's text.
  Value array() {
    ++at;  // '*'
    const uint64_t start = at;
    while (at < size && !IsSpace(data[at]) && data[at] != '{') ++at;
    int64_t n = -1;
    auto r = std::from_chars(reinterpret_cast<const char*>(data + start), reinterpret_cast<const char*>(data + at), n);
    if (r.ec != std::errc() || r.ptr != reinterpret_cast<const char*>(data + at) || n < 0)
      Fail(2, "bad array count");
    skip_all();
    if (end() || data[at] != '{') Fail(2, "array without a body");
    ++at;
    skip_all();
    if (size - at >= 2 && data[at] == 'a' && data[at + 1] == ':') at += 2;
    const uint8_t* close = Array_end(data + at, data + size);
    if (!close) Fail(2, "unterminated array");
    auto a = std::make_unique<Array>();
    a->type = 'd';
    a->count = uint64_t(n);
    // Every element takes at least one character and one separator.
    const uint64_t text = uint64_t(close - (data + at));
    if (a->count > text / 2 + 1) Fail(2, "array count past its text");
    a->pending = 2;
    a->src = data + at;
    a->src_size = text;
    if (text < kTaskBytes) DecodeArrayNow(a.get());
    at += text + 1;
    Value v;
    v.type = 'A';
    v.array = uint32_t(doc->arrays.size());
    doc->arrays.push_back(std::move(a));
    return v;
  }

  // The body of a block up to its '}' (or the end of the file at depth 0).
  void block(uint32_t parent, uint32_t depth) {
    for (;;) {
      skip_all();
      if (end()) {
        if (depth == 0) return;
        Fail(2, "unterminated block");
      }
      if (data[at] == '}') {
        if (depth == 0) Fail(2, "unbalanced '}'");
        ++at;
        return;
      }
      const std::string_view n = name();
      if (n.empty() || end() || data[at] != ':') Fail(2, "expected a record name");
      ++at;
      if (depth >= kMaxDepth) Fail(2, "records nested too deep");
      const uint32_t index = uint32_t(doc->elements.size());
      doc->elements.emplace_back();
      doc->elements[index].name = n;
      doc->elements[parent].children.push_back(index);
      std::vector<Value> values;
      bool open = false;
      for (;;) {
        if (skip_line_space()) break;
        if (end()) break;
        const uint8_t c = data[at];
        if (c == '{') {
          ++at;
          open = true;
          break;
        }
        if (c == '}') break;
        if (c == ',') {
          ++at;
          skip_all();  // a value list may go on on the next line
          continue;
        }
        if (c == '"') values.push_back(quoted());
        else if (c == '*') values.push_back(array());
        else values.push_back(number_or_word());
      }
      doc->elements[index].values = std::move(values);
      if (open) block(index, depth + 1);
      // An older file is refused by its version before its own syntax
      // (wrapped lists, say) trips the parse.
      if (depth == 0 && n == "FBXHeaderExtension") {
        const Element* version = doc->child(doc->elements[index], "FBXVersion");
        if (version && !version->values.empty()) {
          const int64_t v = version->values[0].integer();
          doc->version = v > 0 && v < int64_t(UINT32_MAX) ? uint32_t(v) : 0;
          if (doc->version < kMinVersion) Fail(2, "unsupported FBX version " + std::to_string(doc->version));
        }
      }
      state->report(at);
    }
  }
};

}  // namespace

void ParseAsciiArray(Array* a) {
  a->owned.reset(new (std::nothrow) uint8_t[(a->count ? a->count : 1) * sizeof(double)]);
  if (!a->owned) {
    a->failed = true;
    a->failure = "out of memory";
    return;
  }
  auto* out = reinterpret_cast<double*>(a->owned.get());
  const char* p = reinterpret_cast<const char*>(a->src);
  const char* e = p + a->src_size;
  uint64_t k = 0;
  for (;;) {
    while (p < e && (IsSpace(uint8_t(*p)) || *p == ',' || *p == ';')) {
      if (*p == ';') {
        // A comment to the line's end separates values like a line end.
        const void* lf = std::memchr(p, '\n', size_t(e - p));
        p = lf ? static_cast<const char*>(lf) : e;
      } else {
        ++p;
      }
    }
    if (p >= e) break;
    if (k == a->count) {
      a->failed = true;
      a->failure = "array holds more values than its count";
      a->owned.reset();
      return;
    }
    const char* q = *p == '+' ? p + 1 : p;
    const char* t = q;
    while (t < e && !IsSpace(uint8_t(*t)) && *t != ',' && *t != ';') ++t;
    bool is_int = true;
    for (const char* c = q; c < t; ++c) {
      if (!((*c >= '0' && *c <= '9') || (c == q && *c == '-'))) {
        is_int = false;
        break;
      }
    }
    double d = 0.0;
    if (is_int && t - q < 16 && t > q) {
      int64_t i = 0;
      auto r = std::from_chars(q, t, i);
      if (r.ec != std::errc() || r.ptr != t) is_int = false;
      d = double(i);
    } else {
      is_int = false;
    }
    if (!is_int) {
      auto r = std::from_chars(q, t, d);
      if (r.ec != std::errc() || r.ptr != t) {
        a->failed = true;
        a->failure = "bad number in array";
        a->owned.reset();
        return;
      }
    }
    out[k++] = d;
    p = t;
  }
  if (k != a->count) {
    a->failed = true;
    a->failure = "array holds fewer values than its count";
    a->owned.reset();
    return;
  }
  a->data = a->owned.get();
}

void ParseAscii(const uint8_t* data, uint64_t size, Document* doc, LoadState* state) {
  doc->ascii = true;
  doc->elements.emplace_back();
  Reader r{data, size, 0, doc, state};
  try {
    r.block(0, 0);
  } catch (const KitError& e) {
    // A file that fails before its header is read may still name an old
    // version on its first line; that is the cause to report.
    const uint32_t named = Comment_version(data, size);
    if (e.code == 2 && doc->version == 0 && named != 0 && named < kMinVersion) {
      Fail(2, "unsupported FBX version " + std::to_string(named));
    }
    throw;
  }
  // The version lives in the header extension.
  const Element* header = doc->child(doc->elements[0], "FBXHeaderExtension");
  const Element* version = header ? doc->child(*header, "FBXVersion") : nullptr;
  if (version && !version->values.empty()) {
    const int64_t v = version->values[0].integer();
    doc->version = v > 0 && v < int64_t(UINT32_MAX) ? uint32_t(v) : 0;
  }
  if (doc->version < kMinVersion) {
    // Without a header version, an older one on the first line is named.
    const uint32_t named = Comment_version(data, size);
    const uint32_t shown = doc->version == 0 && named < kMinVersion ? named : doc->version;
    Fail(2, "unsupported FBX version " + std::to_string(shown));
  }
}

}  // namespace brim::fbxkit
