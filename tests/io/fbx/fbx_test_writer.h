// A small binary FBX writer for tests that need files too large to commit
// or bytes no well-formed file holds: records with integer, text and array
// properties, arrays raw or deflated, 13- or 25-byte record headers.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace fbx_test {

// Builds binary FBX files in memory for tests: a tree of Rec records holding Prop values goes in,
// and a byte string comes out. Encode_file writes the header, then has Encode_rec lay out each top
// record, which encodes its own properties and recurses into its children. Records store absolute
// end offsets, so every call is told where its output will land in the file. Mesh_file and Layer
// only build trees for that encoder. Numbers are copied in host byte order, so the little-endian
// layout FBX expects needs a little-endian host.
struct Prop {
  char type = 0;  // 'I' 'L' 'D' 'S' or an array type 'd' 'i'
  int64_t i = 0;
  double d = 0.0;
  std::string s;
  std::vector<double> ad;
  std::vector<int32_t> ai;
  bool deflate = false;
};

inline Prop Make(char type) {
  Prop p;
  p.type = type;
  return p;
}
inline Prop I(int64_t v) { Prop p = Make('I'); p.i = v; return p; }
inline Prop L(int64_t v) { Prop p = Make('L'); p.i = v; return p; }
inline Prop D(double v) { Prop p = Make('D'); p.d = v; return p; }
inline Prop S(std::string v) { Prop p = Make('S'); p.s = std::move(v); return p; }
inline Prop Ad(std::vector<double> v, bool deflate) { Prop p = Make('d'); p.ad = std::move(v); p.deflate = deflate; return p; }
inline Prop Ai(std::vector<int32_t> v, bool deflate) { Prop p = Make('i'); p.ai = std::move(v); p.deflate = deflate; return p; }

struct Rec {
  std::string name;
  std::vector<Prop> props;
  std::vector<Rec> children;
  // Encode_rec writes the null record for any record with children anyway, so this flag only
  // changes the output of a childless one.
  bool block = false;  // children (even none) end with a null record
  Rec(std::string n, std::vector<Prop> p = {}, std::vector<Rec> c = {})
      : name(std::move(n)), props(std::move(p)), children(std::move(c)) {}
};

inline void Put32(std::string& out, uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); }
inline void Put64(std::string& out, uint64_t v) { out.append(reinterpret_cast<const char*>(&v), 8); }

inline std::string Encode_prop(const Prop& p) {
  std::string out(1, p.type);
  switch (p.type) {
    case 'I': { int32_t v = int32_t(p.i); out.append(reinterpret_cast<const char*>(&v), 4); break; }
    case 'L': out.append(reinterpret_cast<const char*>(&p.i), 8); break;
    case 'D': out.append(reinterpret_cast<const char*>(&p.d), 8); break;
    case 'S': Put32(out, uint32_t(p.s.size())); out += p.s; break;
    // Any type other than the four above lands here, and all but 'd' are taken from ai as 32-bit
    // integers. The layout is element count, encoding flag (1 for deflated), stored byte length,
    // then the data.
    default: {
      const char* raw = p.type == 'd' ? reinterpret_cast<const char*>(p.ad.data()) : reinterpret_cast<const char*>(p.ai.data());
      const size_t count = p.type == 'd' ? p.ad.size() : p.ai.size();
      const size_t bytes = count * (p.type == 'd' ? 8 : 4);
      Put32(out, uint32_t(count));
      if (p.deflate) {
        uLongf size = compressBound(uLong(bytes));
        std::string packed(size, '\0');
        // size goes in as the worst-case capacity and comes back as the real compressed length, so
        // the resize and the length field must follow this call.
        compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw), uLong(bytes), 6);
        packed.resize(size);
        Put32(out, 1);
        Put32(out, uint32_t(packed.size()));
        out += packed;
      } else {
        Put32(out, 0);
        Put32(out, uint32_t(bytes));
        out.append(raw, bytes);
      }
    }
  }
  return out;
}

// at is the file offset of this record's first byte. A narrow record named C at offset 27 with no
// properties or children has head 13 + 1 + 0 = 14, so its end offset is 41.
inline std::string Encode_rec(const Rec& r, uint64_t at, bool wide) {
  std::string props;
  for (const Prop& p : r.props) props += Encode_prop(p);
  const uint64_t hs = wide ? 25 : 13;
  const uint64_t head = hs + r.name.size() + props.size();
  std::string body;
  // body.size() is read before the child is appended, which places each child right after its
  // earlier siblings.
  for (const Rec& c : r.children) body += Encode_rec(c, at + head + body.size(), wide);
  if (r.block || !r.children.empty()) body += std::string(hs, '\0');
  const uint64_t end = at + head + body.size();
  std::string out;
  if (wide) {
    Put64(out, end); Put64(out, r.props.size()); Put64(out, props.size());
  } else {
    Put32(out, uint32_t(end)); Put32(out, uint32_t(r.props.size())); Put32(out, uint32_t(props.size()));
  }
  // The name length takes one byte, so names must stay within 255 bytes. It completes the header:
  // 3 * 8 + 1 = 25 or 3 * 4 + 1 = 13.
  out.push_back(char(r.name.size()));
  return out + r.name + props + body;
}

inline std::string Header(uint32_t version) {
  // With 20 text bytes, three marker bytes and the version, the header is 27 bytes long, so the
  // first record starts at offset 27.
  std::string out("Kaydara FBX Binary  ", 20);
  out.push_back('\0');
  out.push_back('\x1a');
  out.push_back('\0');
  Put32(out, version);
  return out;
}

inline std::string Encode_file(const std::vector<Rec>& top, uint32_t version = 7400) {
  // The version alone picks the header width, and the closing null record must match it.
  const bool wide = version >= 7500;
  std::string out = Header(version);
  for (const Rec& r : top) out += Encode_rec(r, out.size(), wide);
  out += std::string(wide ? 25 : 13, '\0');
  return out;
}

// One mesh model at the origin holding the given arrays.
inline std::vector<Rec> Mesh_file(std::vector<double> vertices, std::vector<int32_t> polygons, bool deflate,
                                  std::vector<Rec> layers = {}) {
  Rec header{"FBXHeaderExtension", {}, {Rec{"FBXVersion", {I(7400)}}}};
  // The explicit length keeps the embedded zero byte, at which a plain C string would stop after
  // one character: 1 + 2 + 8 = 11.
  Rec geometry{"Geometry", {L(20), S(std::string("G\0\1Geometry", 11)), S("Mesh")}};
  geometry.children.push_back(Rec{"Vertices", {Ad(std::move(vertices), deflate)}});
  geometry.children.push_back(Rec{"PolygonVertexIndex", {Ai(std::move(polygons), deflate)}});
  for (Rec& l : layers) geometry.children.push_back(std::move(l));
  Rec model{"Model", {L(10), S(std::string("M\0\1Model", 8)), S("Mesh")}};
  model.block = true;
  // The braces copy both records, so children and the block flag must be set before this line.
  Rec objects{"Objects", {}, {model, geometry}};
  // Metres, so that positions come back as written.
  Rec settings{"GlobalSettings", {},
               {Rec{"Properties70", {}, {Rec{"P", {S("UnitScaleFactor"), S("double"), S("Number"), S(""), D(100.0)}}}}}};
  // Each link names the child first, then the parent: model 10 hangs under the root 0, and
  // geometry 20 under model 10.
  Rec connections{"Connections", {}, {Rec{"C", {S("OO"), L(10), L(0)}}, Rec{"C", {S("OO"), L(20), L(10)}}}};
  return {header, settings, objects, connections};
}

// The result is meant for the layers argument of Mesh_file, which appends it to the geometry.
// Values are marked Direct, with no index array, so they must be listed in the order the mapping
// implies.
inline Rec Layer(const char* kind, const char* values_name, std::vector<double> values, const char* mapping,
                 bool deflate) {
  return Rec{kind, {I(0)},
             {Rec{"MappingInformationType", {S(mapping)}}, Rec{"ReferenceInformationType", {S("Direct")}},
              Rec{values_name, {Ad(std::move(values), deflate)}}}};
}

}  // namespace fbx_test
