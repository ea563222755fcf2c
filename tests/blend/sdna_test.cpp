// The struct catalogue: member decoding, lookup with alternatives, counts
// and sizes that must not wrap, and every struct's member offsets against an
// independent Python reader of the same files (tests/blend/sdna_oracle.py).
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>

#include "blend/container/container.h"
#include "blend/sdna/sdna.h"
#include "blend_builder.h"

using namespace brim_blend;
using blend_test::Bytes;
using blend_test::FileRecipe;

namespace {

struct Parsed {
  Bytes bytes;
  BlendFile file;
  ~Parsed() { BlendFile_release(&file); }
};

// One struct "S" of the given length holding the members, parsed.
void parse_members(Parsed* p, std::vector<std::pair<std::string, std::string>> members, uint16_t length,
                   int pointer_size = 8) {
  blend_test::Sdna s;
  s.add_struct("ListBase", 2 * pointer_size, {{"void", "*first"}, {"void", "*last"}});
  s.add_struct("S", length, std::move(members));
  FileRecipe f;
  f.pointer_size = pointer_size;
  f.blocks.push_back({"DNA1", 0, 0x100, s.encode({})});
  p->bytes = f.encode();
  std::string error;
  ASSERT_TRUE(blend_test::parse_bytes(&p->file, p->bytes, &error)) << error;
}

}  // namespace

TEST(BlendSdna, MemberTable) {
  Parsed p;
  parse_members(&p,
                {{"float", "co[3]"},
                 {"void", "*next"},
                 {"void", "**mat"},
                 {"void", "(*func)()"},
                 {"float", "mat[4][4]"},
                 {"char", "name[66]"},
                 {"void", "*mtex[18]"},
                 {"ListBase", "modifiers"},
                 {"long", "big"},
                 {"ulong", "small"},
                 {"short", "dims[0][2]"},
                 {"double", "d"}},
                1000);
  const int32_t s = BlendFile_struct_index(&p.file, "S");
  ASSERT_GE(s, 0);
  struct Row {
    const char* name;
    uint8_t kind, depth;
    int32_t element_size, count, total, offset;
    int16_t type;  // -2: not checked
  };
  const int16_t listbase = static_cast<int16_t>(BlendFile_struct_index(&p.file, "ListBase"));
  const Row rows[] = {
      {"co", kDnaFloat, 0, 4, 3, 12, 0, -2},
      {"next", kDnaPointer, 1, 8, 1, 8, 12, -2},
      {"mat", kDnaPointer, 2, 8, 1, 8, 20, -2},  // the first "mat" wins
      {"func", kDnaFunction, 0, 8, 1, 8, 28, -2},
      {"name", kDnaInt8, 0, 1, 66, 66, 100, -2},
      {"mtex", kDnaPointer, 1, 8, 18, 144, 166, -2},
      {"modifiers", kDnaStruct, 0, 16, 1, 16, 310, listbase},
      {"big", kDnaInt64, 0, 8, 1, 8, 326, -2},
      {"small", kDnaUInt32, 0, 4, 1, 4, 334, -2},
      {"dims", kDnaInt16, 0, 2, 2, 4, 338, -2},
      {"d", kDnaDouble, 0, 8, 1, 8, 342, -2},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const DnaFieldRef f = BlendFile_field(&p.file, s, r.name);
    EXPECT_EQ(f.kind, r.kind);
    EXPECT_EQ(f.pointer_depth, r.depth);
    EXPECT_EQ(f.element_size, r.element_size);
    EXPECT_EQ(f.count, r.count);
    EXPECT_EQ(f.total_size, r.total);
    EXPECT_EQ(f.offset, r.offset);
    if (r.type != -2) {
      EXPECT_EQ(f.type, r.type);
    }
  }
  // The second "mat" (mat[4][4]) is shadowed by the first.
  EXPECT_EQ(BlendFile_field(&p.file, s, "mat").count, 1);
  EXPECT_EQ(BlendFile_struct_size(&p.file, s), 1000u);
  EXPECT_EQ(BlendFile_struct_size(&p.file, 99), 0u);
  EXPECT_EQ(BlendFile_struct_size(&p.file, -1), 0u);
  EXPECT_EQ(BlendFile_struct_index(&p.file, "Nope"), -1);
}

TEST(BlendSdna, LookupAlternativesAndMissing) {
  Parsed p;
  parse_members(&p, {{"float", "size[3]"}, {"float", "scale[3]"}, {"int", "tail"}}, 28);
  const int32_t s = BlendFile_struct_index(&p.file, "S");
  EXPECT_EQ(BlendFile_field(&p.file, s, "scale|size").offset, 12);
  EXPECT_EQ(BlendFile_field(&p.file, s, "size|scale").offset, 0);
  EXPECT_EQ(BlendFile_field(&p.file, s, "nothing|size").offset, 0);
  const DnaFieldRef missing = BlendFile_field(&p.file, s, "nothing|none");
  EXPECT_EQ(missing.offset, -1);
  EXPECT_EQ(missing.type, -1);
  EXPECT_EQ(missing.kind, 0);
  EXPECT_EQ(BlendFile_field(&p.file, s, "").offset, -1);
  EXPECT_EQ(BlendFile_field(&p.file, -1, "tail").offset, -1);
  EXPECT_EQ(BlendFile_field(&p.file, 7, "tail").offset, -1);
  // The struct says 28 bytes but its members need 28: tail fits exactly.
  EXPECT_EQ(BlendFile_field(&p.file, s, "tail").offset, 24);

  Parsed q;
  parse_members(&q, {{"float", "co[3]"}, {"int", "tail"}}, 14);  // tail ends past the struct
  const int32_t t = BlendFile_struct_index(&q.file, "S");
  EXPECT_EQ(BlendFile_field(&q.file, t, "co").offset, 0);
  EXPECT_EQ(BlendFile_field(&q.file, t, "tail").offset, -1);
}

TEST(BlendSdna, LongKindsFollowTheirLength) {
  EXPECT_EQ(Dna_kind_of_type("long", 8), kDnaInt64);
  EXPECT_EQ(Dna_kind_of_type("long", 4), kDnaInt32);
  EXPECT_EQ(Dna_kind_of_type("ulong", 8), kDnaUInt64);
  EXPECT_EQ(Dna_kind_of_type("ulong", 4), kDnaUInt32);
  EXPECT_EQ(Dna_kind_of_type("bool", 1), kDnaUInt8);
  EXPECT_EQ(Dna_kind_of_type("int8_t", 1), kDnaInt8);
  EXPECT_EQ(Dna_kind_of_type("uint16_t", 2), kDnaUInt16);
  EXPECT_EQ(Dna_kind_of_type("int64_t", 8), kDnaInt64);
  EXPECT_EQ(Dna_kind_of_type("void", 0), kDnaOther);
  EXPECT_EQ(Dna_kind_of_type("Float", 4), kDnaOther);
}

// Counts and sizes that wrap in 32 bits must not pass the struct-size check.
TEST(BlendSdna, HugeCountsNeverResolve) {
  struct Case {
    const char* member;
    const char* type;
  };
  const Case cases[] = {
      {"x[99999999999]", "char"},
      {"x[1073741825]", "int"},      // 4 x count wraps to 4 in 32 bits
      {"x[4294967297]", "char"},     // the count itself wraps to 1
      {"x[65536][65536]", "char"},   // the product wraps to 0
      {"x[2147483648]", "char"},     // one past 2^31 - 1
      {"*x[536870912]", "void"},     // 8 x count = 2^32
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.member);
    Parsed p;
    parse_members(&p, {{c.type, c.member}, {"int", "after"}}, 16);
    const int32_t s = BlendFile_struct_index(&p.file, "S");
    EXPECT_EQ(BlendFile_field(&p.file, s, "x").offset, -1);
    // A member after a huge one has a huge offset: never returned either.
    EXPECT_EQ(BlendFile_field(&p.file, s, "after").offset, -1);
  }
  // Many huge members in a row must not wrap the running offset back into
  // the struct.
  std::vector<std::pair<std::string, std::string>> members;
  for (int i = 0; i < 300; ++i) members.push_back({"char", "h" + std::to_string(i) + "[99999999999999999999]"});
  members.push_back({"int", "after"});
  Parsed p;
  parse_members(&p, members, 16);
  EXPECT_EQ(BlendFile_field(&p.file, BlendFile_struct_index(&p.file, "S"), "after").offset, -1);
}

#if defined(BRIM_TEST_PYTHON_ORACLES)
namespace {

struct OracleMember {
  std::string name;
  int64_t offset, total, element, count, depth;
};
struct OracleStruct {
  std::string name;
  int64_t size;
  std::vector<OracleMember> members;
};

std::vector<OracleStruct> run_oracle(const std::string& path) {
  const std::string cmd = std::string(BRIM_PYTHON) + " " + BRIM_BLEND_ORACLE + " '" + path + "'";
  FILE* pipe = popen(cmd.c_str(), "r");
  std::string text;
  char buf[65536];
  size_t n;
  while (pipe != nullptr && (n = fread(buf, 1, sizeof(buf), pipe)) > 0) text.append(buf, n);
  EXPECT_NE(pipe, nullptr);
  if (pipe == nullptr) return {};
  EXPECT_EQ(pclose(pipe), 0);
  std::vector<OracleStruct> out;
  std::istringstream in(text);
  std::string tag;
  while (in >> tag) {
    if (tag == "S") {
      out.emplace_back();
      in >> out.back().name >> out.back().size;
    } else {
      OracleMember m;
      in >> m.name >> m.offset >> m.total >> m.element >> m.count >> m.depth;
      out.back().members.push_back(m);
    }
  }
  return out;
}

}  // namespace

TEST(BlendSdna, EveryStructAgreesWithThePythonReader) {
  for (const char* name : {"scene.blend", "scene_zstd.blend", "linked.blend", "le8.blend", "be4.blend", "v1.blend",
                           "le8_members.blend", "le8_stream.blend"}) {
    SCOPED_TRACE(name);
    const std::vector<OracleStruct> oracle = run_oracle(blend_test::fixture(name));
    ASSERT_FALSE(oracle.empty());
    BlendFile file;
    std::string error;
    BlendReadOptions o;
    BlendReadOptions_init(&o);
    ASSERT_TRUE(BlendFile_open(&file, blend_test::fixture(name).c_str(), o, &error)) << error;
    ASSERT_EQ(file.dna_structs.size(), oracle.size());
    size_t checked = 0;
    for (size_t s = 0; s < oracle.size(); ++s) {
      const DnaStruct& st = file.dna_structs[s];
      ASSERT_EQ(std::string(file.dna_types[static_cast<uint16_t>(st.type)]), oracle[s].name);
      ASSERT_EQ(st.size, oracle[s].size);
      ASSERT_EQ(static_cast<size_t>(st.field_count), oracle[s].members.size()) << oracle[s].name;
      for (size_t m = 0; m < oracle[s].members.size(); ++m) {
        const DnaField& f = file.dna_fields[st.first_field + m];
        const OracleMember& want = oracle[s].members[m];
        EXPECT_EQ(std::string(f.bare_name), want.name) << oracle[s].name;
        EXPECT_EQ(f.offset, want.offset) << oracle[s].name << "." << want.name;
        EXPECT_EQ(f.total_size, want.total) << oracle[s].name << "." << want.name;
        EXPECT_EQ(f.element_size, want.element) << oracle[s].name << "." << want.name;
        EXPECT_EQ(f.count, want.count) << oracle[s].name << "." << want.name;
        EXPECT_EQ(f.pointer_depth, want.depth) << oracle[s].name << "." << want.name;
        ++checked;
      }
      // The lookup of a struct by its name gives the last struct of that name.
      EXPECT_GE(BlendFile_struct_index(&file, oracle[s].name), static_cast<int32_t>(s));
    }
    EXPECT_GT(checked, 0u);
    BlendFile_release(&file);
  }
}
#endif
