// Small .blend files built in memory for the container tests: a struct
// catalogue whose tables can be bent one at a time, and blocks in any of the
// three header forms.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "blend/container/container.h"

namespace blend_test {

using Bytes = std::vector<uint8_t>;

struct Endian {
  bool big = false;
  void put16(Bytes* b, uint16_t v) const {
    if (big) v = __builtin_bswap16(v);
    const auto* p = reinterpret_cast<const uint8_t*>(&v);
    b->insert(b->end(), p, p + 2);
  }
  void put32(Bytes* b, uint32_t v) const {
    if (big) v = __builtin_bswap32(v);
    const auto* p = reinterpret_cast<const uint8_t*>(&v);
    b->insert(b->end(), p, p + 4);
  }
  void put64(Bytes* b, uint64_t v) const {
    if (big) v = __builtin_bswap64(v);
    const auto* p = reinterpret_cast<const uint8_t*>(&v);
    b->insert(b->end(), p, p + 8);
  }
};

inline void put_text(Bytes* b, const std::string& s) { b->insert(b->end(), s.begin(), s.end()); }
inline void pad4(Bytes* b) {
  while (b->size() % 4) b->push_back(0);
}

// A catalogue: types with lengths, and structs of (type name, member name).
struct Sdna {
  std::vector<std::pair<std::string, uint16_t>> types = {
      {"char", 1}, {"short", 2}, {"int", 4}, {"float", 4}, {"double", 8}, {"void", 0}, {"long", 8}, {"ulong", 4}};
  std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> structs;
  // Bends for the corrupt-file table.
  int64_t name_count = -1;    // -1: the real count
  int64_t type_count = -1;
  int64_t struct_count = -1;
  uint16_t bad_member_type = 0;  // non-zero: first member's type index
  uint16_t bad_member_name = 0;
  bool negative_members = false;

  // A struct type with its length.
  void add_struct(const std::string& name, uint16_t length, std::vector<std::pair<std::string, std::string>> members) {
    types.push_back({name, length});
    structs.push_back({name, std::move(members)});
  }
  uint16_t type_index(const std::string& t) const {
    for (size_t i = 0; i < types.size(); ++i)
      if (types[i].first == t) return static_cast<uint16_t>(i);
    return 0xFFFF;
  }

  Bytes encode(Endian e) const {
    std::vector<std::string> names;
    auto name_index = [&](const std::string& n) {
      for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == n) return static_cast<uint16_t>(i);
      names.push_back(n);
      return static_cast<uint16_t>(names.size() - 1);
    };
    std::vector<std::vector<std::pair<uint16_t, uint16_t>>> members;
    for (const auto& s : structs) {
      members.emplace_back();
      for (const auto& m : s.second) members.back().push_back({type_index(m.first), name_index(m.second)});
    }
    Bytes b;
    put_text(&b, "SDNANAME");
    e.put32(&b, static_cast<uint32_t>(name_count >= 0 ? name_count : static_cast<int64_t>(names.size())));
    for (const auto& n : names) {
      put_text(&b, n);
      b.push_back(0);
    }
    pad4(&b);
    put_text(&b, "TYPE");
    e.put32(&b, static_cast<uint32_t>(type_count >= 0 ? type_count : static_cast<int64_t>(types.size())));
    for (const auto& t : types) {
      put_text(&b, t.first);
      b.push_back(0);
    }
    pad4(&b);
    put_text(&b, "TLEN");
    for (const auto& t : types) e.put16(&b, t.second);
    pad4(&b);
    put_text(&b, "STRC");
    e.put32(&b, static_cast<uint32_t>(struct_count >= 0 ? struct_count : static_cast<int64_t>(structs.size())));
    for (size_t s = 0; s < structs.size(); ++s) {
      e.put16(&b, type_index(structs[s].first));
      e.put16(&b, negative_members && s == 0 ? 0x8000 : static_cast<uint16_t>(members[s].size()));
      for (size_t m = 0; m < members[s].size(); ++m) {
        const bool bend = s == 0 && m == 0;
        e.put16(&b, bend && bad_member_type ? bad_member_type : members[s][m].first);
        e.put16(&b, bend && bad_member_name ? bad_member_name : members[s][m].second);
      }
    }
    return b;
  }
};

struct Block {
  std::string code;  // up to four bytes, zero-padded
  uint32_t sdna = 0;
  uint64_t address = 0;
  Bytes data;
  uint64_t count = 1;
  int64_t length = INT64_MIN;  // INT64_MIN: the data's size
};

// Header forms: 0 legacy, 1 versioned (17 bytes).
struct FileRecipe {
  int form = 0;
  int pointer_size = 8;
  bool big = false;
  int version = 405;
  std::vector<Block> blocks;

  Bytes encode() const {
    Endian e{big};
    Bytes b;
    if (form == 1) {
      put_text(&b, std::string("BLENDER17") + (pointer_size == 4 ? "_" : "-") + "01" + (big ? "V" : "v"));
      char v[8];
      std::snprintf(v, sizeof(v), "%04d", version);
      put_text(&b, v);
    } else {
      put_text(&b, std::string("BLENDER") + (pointer_size == 4 ? "_" : "-") + (big ? "V" : "v"));
      char v[8];
      std::snprintf(v, sizeof(v), "%03d", version);
      put_text(&b, v);
    }
    for (const Block& k : blocks) {
      std::string code = k.code;
      code.resize(4, '\0');
      put_text(&b, code);
      const int64_t length = k.length != INT64_MIN ? k.length : static_cast<int64_t>(k.data.size());
      if (form == 1) {
        e.put32(&b, k.sdna);
        e.put64(&b, k.address);
        e.put64(&b, static_cast<uint64_t>(length));
        e.put64(&b, k.count);
      } else if (pointer_size == 8) {
        e.put32(&b, static_cast<uint32_t>(length));
        e.put64(&b, k.address);
        e.put32(&b, k.sdna);
        e.put32(&b, static_cast<uint32_t>(k.count));
      } else {
        e.put32(&b, static_cast<uint32_t>(length));
        e.put32(&b, static_cast<uint32_t>(k.address));
        e.put32(&b, k.sdna);
        e.put32(&b, static_cast<uint32_t>(k.count));
      }
      b.insert(b.end(), k.data.begin(), k.data.end());
    }
    return b;
  }
};

// A catalogue with ID (name[66]) and a small Thing struct, enough for the
// container and reader tests.
inline Sdna basic_sdna() {
  Sdna s;
  s.add_struct("ID", 8 + 8 + 66, {{"void", "*next"}, {"void", "*prev"}, {"char", "name[66]"}});
  s.add_struct("Thing", 82 + 4 + 12 + 8, {{"ID", "id"}, {"int", "value"}, {"float", "co[3]"}, {"void", "*link"}});
  return s;
}

// Parses bytes as a file of their own (the bytes must outlive the file).
inline bool parse_bytes(brim_blend::BlendFile* file, const Bytes& bytes, std::string* error) {
  brim_blend::BlendFile_init(file);
  file->data = bytes.data();
  file->data_size = bytes.size();
  return brim_blend::BlendFile_parse(file, error);
}

// A fixture's path. Windows takes a path from the root of a drive for a
// relative one, so the folder is made absolute there first.
inline std::string fixture(const char* name) {
  const std::string path = std::string(BRIM_BLEND_FIXTURES) + "/" + name;
#if defined(_WIN32)
  return std::filesystem::absolute(path).generic_string();
#else
  return path;
#endif
}

}  // namespace blend_test
