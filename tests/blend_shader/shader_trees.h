// Blender shader node trees built by hand in BlendScene records, with the
// socket layouts Blender 3.4 gives its nodes, and a generator of varied
// material trees shared by the tests and the benchmark.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "blend/records/blend_scene.h"

namespace brim_blend::test {

// Unscoped on purpose of use: the values convert to the int32_t that Sock stores in
// BlendSocket::type.
enum SocketType : int32_t { kFloat = 0, kVector = 1, kColor = 2, kShader = 3 };

// The identifier tells the sockets of a node apart, while the name may repeat, as A and B do in
// the Mix node; without a name the identifier serves as both. Pass at most four default values, as
// default_count takes the size of v. An empty v leaves a count of 0, as for a shader socket.
inline BlendSocket Sock(const char* id, int32_t type, std::vector<float> v = {}, const char* name = nullptr) {
  BlendSocket s;
  s.identifier = id;
  s.name = name ? name : id;
  s.type = type;
  for (size_t i = 0; i < v.size() && i < 4; ++i) s.default_value[i] = v[i];
  s.default_count = static_cast<uint32_t>(v.size());
  return s;
}

// One tree in a scene; node() and link() return indices.
struct Tree {
  // Not owned: the scene must outlive this handle. Copies of a Tree refer to the same tree.
  BlendScene* scene;
  int32_t index;
  // Looked up by index on each call and not kept as a reference, so the handle stays valid when
  // further trees are added to the scene.
  BlendNodeTree& t() { return scene->node_trees[index]; }
  // Use the reference at once and don't hold it across node(), whose push_back may move the nodes.
  BlendNode& operator[](int32_t n) { return t().nodes[n]; }

  // Appends the node and returns its index. Nodes are only ever added here, so indices stay valid,
  // and the count in the name keeps names unique within the tree: a separate-XYZ node added second
  // is named "ShaderNodeSeparateXYZ1".
  int32_t node(const char* idname, std::vector<BlendSocket> in, std::vector<BlendSocket> out) {
    BlendNode n;
    n.idname = idname;
    n.name = idname + std::to_string(t().nodes.size());
    n.inputs = std::move(in);
    n.outputs = std::move(out);
    t().nodes.push_back(std::move(n));
    return static_cast<int32_t>(t().nodes.size() - 1);
  }
  // Sockets are given by position in the inputs and outputs vectors, not by identifier, and
  // nothing is checked here. Changing the socket order in a builder below therefore silently
  // redirects the links that callers make by number.
  void link(int32_t from, int32_t from_socket, int32_t to, int32_t to_socket, bool muted = false) {
    BlendLink l;
    l.from_node = from;
    l.from_socket = from_socket;
    l.to_node = to;
    l.to_socket = to_socket;
    l.flag = muted ? 8 : 0;
    t().links.push_back(l);
  }

  // Every operation gets the same three value sockets, whether or not it reads them all. The
  // operation goes into custom1 and the clamp switch into custom2, and mix_rgb stores its mode and
  // clamp the same way.
  int32_t math(int32_t op, float a = 0, float b = 0, float c = 0, bool clamp = false) {
    const int32_t n = node("ShaderNodeMath",
                           {Sock("Value", kFloat, {a}), Sock("Value_001", kFloat, {b}), Sock("Value_002", kFloat, {c})},
                           {Sock("Value", kFloat, {0})});
    (*this)[n].custom1 = op;
    (*this)[n].custom2 = clamp ? 1 : 0;
    return n;
  }
  int32_t texcoord() {
    return node("ShaderNodeTexCoord", {},
                {Sock("Generated", kVector, {0, 0, 0}), Sock("Normal", kVector, {0, 0, 0}), Sock("UV", kVector, {0, 0, 0}),
                 Sock("Object", kVector, {0, 0, 0})});
  }
  // Output 2 of a texture-coordinate node: UV.
  static constexpr int32_t kUV = 2;
  int32_t separate_xyz() {
    return node("ShaderNodeSeparateXYZ", {Sock("Vector", kVector, {0, 0, 0})},
                {Sock("X", kFloat, {0}), Sock("Y", kFloat, {0}), Sock("Z", kFloat, {0})});
  }
  int32_t combine_xyz(float x = 0, float y = 0, float z = 0) {
    return node("ShaderNodeCombineXYZ", {Sock("X", kFloat, {x}), Sock("Y", kFloat, {y}), Sock("Z", kFloat, {z})},
                {Sock("Vector", kVector, {0, 0, 0})});
  }
  // Fac is socket 0 and the two colours are sockets 1 and 2, which is what the callers' link
  // numbers rely on.
  int32_t mix_rgb(int32_t mode, float fac, std::vector<float> c1, std::vector<float> c2, bool clamp = false) {
    const int32_t n = node("ShaderNodeMixRGB",
                           {Sock("Fac", kFloat, {fac}), Sock("Color1", kColor, c1), Sock("Color2", kColor, c2)},
                           {Sock("Color", kColor, {0, 0, 0, 1})});
    (*this)[n].custom1 = mode;
    (*this)[n].custom2 = clamp ? 1 : 0;
    return n;
  }
  // The Mix node of 3.4 with all its sockets; those of other data types
  // are unavailable.
  int32_t mix(int32_t data_type, int32_t mode, float fac) {
    // The order matters twice: callers link by these positions, and the availability rule below
    // computes the data type from them.
    std::vector<BlendSocket> in = {Sock("Factor_Float", kFloat, {fac}, "Factor"),
                                   Sock("Factor_Vector", kVector, {fac, fac, fac}, "Factor"),
                                   Sock("A_Float", kFloat, {0}, "A"),
                                   Sock("B_Float", kFloat, {0}, "B"),
                                   Sock("A_Vector", kVector, {0, 0, 0}, "A"),
                                   Sock("B_Vector", kVector, {0, 0, 0}, "B"),
                                   Sock("A_Color", kColor, {0.5f, 0.5f, 0.5f, 1}, "A"),
                                   Sock("B_Color", kColor, {0.5f, 0.5f, 0.5f, 1}, "B")};
    for (size_t i = 0; i < in.size(); ++i) {
      // Socket 0, the float factor, serves every data type but 1, which uses the vector factor at
      // socket 1. After those come A/B pairs, one per data type: sockets 6 and 7 give (i - 2) / 2
      // = 2, so they belong to type 2. With data_type 2 the available sockets are 0, 6 and 7.
      const bool wanted = i == 0 ? data_type != 1 : i == 1 ? data_type == 1 : (i - 2) / 2 == static_cast<size_t>(data_type);
      in[i].unavailable = !wanted;
    }
    const int32_t n = node("ShaderNodeMix", std::move(in),
                           {Sock("Result_Float", kFloat, {0}, "Result"), Sock("Result_Vector", kVector, {0, 0, 0}, "Result"),
                            Sock("Result_Color", kColor, {0, 0, 0, 1}, "Result")});
    (*this)[n].mix_data_type = data_type;
    (*this)[n].mix_blend_type = mode;
    return n;
  }
  // Stops are stored in the order given, with no sorting, so callers pass them by ascending
  // position. Equal positions are allowed and make a hard step.
  int32_t ramp(std::vector<BlendRampStop> stops, int32_t interpolation, float fac = 0.5f) {
    const int32_t n = node("ShaderNodeValToRGB", {Sock("Fac", kFloat, {fac})},
                           {Sock("Color", kColor, {0, 0, 0, 1}), Sock("Alpha", kFloat, {0})});
    (*this)[n].ramp = std::move(stops);
    (*this)[n].ramp_interpolation = interpolation;
    return n;
  }
  // Socket 0 is the vector to transform, followed by location, rotation and scale at 1, 2 and 3.
  // The defaults leave a vector unchanged.
  int32_t mapping(int32_t kind, std::vector<float> loc = {0, 0, 0}, std::vector<float> rot = {0, 0, 0},
                  std::vector<float> scale = {1, 1, 1}) {
    const int32_t n = node("ShaderNodeMapping",
                           {Sock("Vector", kVector, {0, 0, 0}), Sock("Location", kVector, loc), Sock("Rotation", kVector, rot),
                            Sock("Scale", kVector, scale)},
                           {Sock("Vector", kVector, {0, 0, 0})});
    (*this)[n].custom1 = kind;
    return n;
  }
  // A consumer whose "Color" input the tests evaluate.
  int32_t emission(std::vector<float> color = {1, 1, 1, 1}) {
    return node("ShaderNodeEmission", {Sock("Color", kColor, color), Sock("Strength", kFloat, {1})},
                {Sock("Emission", kShader)});
  }
};

// The handle holds the index of the tree just appended, which stays right as long as trees are
// only added to the scene.
inline Tree Add_tree(BlendScene* scene, const char* name) {
  scene->node_trees.emplace_back();
  scene->node_trees.back().name = name;
  return Tree{scene, static_cast<int32_t>(scene->node_trees.size() - 1)};
}

// Node i of a varied material tree: a pool of UV-driven values combined by
// Math, Mix, Color Ramp, Mapping, Separate/Combine, Invert, Gamma and
// Bright/Contrast nodes; the last node is the emission that uses the last
// value. `seed` varies the constants and the choices.
inline int32_t Build_varied_tree(BlendScene* scene, uint64_t seed, int32_t target_nodes) {
  Tree t = Add_tree(scene, ("varied" + std::to_string(seed)).c_str());
  // Xorshift never leaves a state of zero, and the added 1 keeps seed 0 from starting there. The
  // multiplication spreads neighbouring seeds such as 1000 and 1001 far apart.
  uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
  // All choices below draw from this one state, so inserting or moving a draw changes the choices
  // that come after it.
  const auto next = [&state]() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  // Steps of 0.0001 from 0 to 0.9999, never 1: a remainder of 2500 gives 0.25.
  const auto unit = [&]() { return static_cast<float>(next() % 10000) / 10000.0f; };
  struct Out {
    int32_t node, socket, type;  // type: 1 float, 3 vector/colour
  };
  // Values that later nodes can link to. The first entries are fixed, UV at 0 and a float at 1,
  // and the fallback in pick() depends on those positions.
  std::vector<Out> pool;
  const int32_t tc = t.texcoord();
  pool.push_back({tc, Tree::kUV, 3});
  const int32_t sep = t.separate_xyz();
  t.link(tc, Tree::kUV, sep, 0);
  pool.push_back({sep, 0, 1});
  pool.push_back({sep, 1, 1});
  // Returns a recent value of the wanted type, or of any type for 0. After eight misses it falls
  // back to the float at index 1 or the UV at index 0, so it ends with a usable value even when
  // the recent entries are all of the other type. The result is a copy, which stays valid when the
  // pool grows.
  const auto pick = [&](int32_t type) {
    for (int tries = 0; tries < 8; ++tries) {
      // Only the newest twelve entries are candidates, which favours long chains over many nodes
      // hanging directly off UV. With 30 entries the index falls between 18 and 29; with the
      // initial 3, between 0 and 2.
      const Out& o = pool[pool.size() - 1 - next() % std::min<size_t>(pool.size(), 12)];
      if (type == 0 || o.type == type) return o;
    }
    return pool[type == 1 ? 1 : 0];
  };
  static const int32_t kMathCodes[] = {0, 1, 2, 3, 4, 5, 10, 12, 13, 14, 15, 16, 17, 18, 20, 21, 22, 23, 25, 26, 27, 32, 36};
  // Each pass adds exactly one node and the emission follows the loop, hence the - 1. For a target
  // of 20, the two nodes above plus 17 passes give 19, and the emission makes 20. A target below 3
  // still yields three nodes.
  while (static_cast<int32_t>(t.t().nodes.size()) < target_nodes - 1) {
    const uint64_t kind = next() % 9;
    // Three of the nine kinds are Math, so about a third of the nodes are; each other kind gets
    // about a ninth.
    if (kind <= 2) {
      const int32_t op = kMathCodes[next() % (sizeof kMathCodes / sizeof kMathCodes[0])];
      // The second operand lies between 0.5 and 1.4999, which keeps it away from zero when it is
      // left unlinked and used as a divisor.
      const int32_t n = t.math(op, unit(), unit() + 0.5f, unit(), next() % 4 == 0);
      // Sources are picked before the new node joins the pool, here and in the other branches.
      // Links thus lead only from older nodes to newer ones, and the tree can't contain a cycle.
      const Out a = pick(1);
      t.link(a.node, a.socket, n, 0);
      if (next() % 2) {
        const Out b = pick(1);
        t.link(b.node, b.socket, n, 1);
      }
      pool.push_back({n, 0, 1});
    } else if (kind == 3) {
      const int32_t mode = static_cast<int32_t>(next() % 19);
      const int32_t n = t.mix_rgb(mode, unit(), {unit(), unit(), unit(), 1}, {unit(), unit(), unit(), 1});
      const Out c = pick(3);
      // Links one of the two colour sockets, 1 or 2; the other keeps its random constant.
      t.link(c.node, c.socket, n, 1 + static_cast<int32_t>(next() % 2));
      const Out f = pick(1);
      t.link(f.node, f.socket, n, 0);
      pool.push_back({n, 0, 3});
    } else if (kind == 4) {
      std::vector<BlendRampStop> stops;
      // One to five stops at i / count. Four stops lie at 0, 0.25, 0.5 and 0.75, so the last never
      // reaches 1 and factors beyond it are covered too; a single stop lies at 0.
      const int32_t count = 1 + static_cast<int32_t>(next() % 5);
      for (int32_t i = 0; i < count; ++i)
        stops.push_back({static_cast<float>(i) / static_cast<float>(count), unit(), unit(), unit(), 1});
      const int32_t n = t.ramp(stops, static_cast<int32_t>(next() % 5));
      const Out f = pick(1);
      t.link(f.node, f.socket, n, 0);
      pool.push_back({n, 0, 3});
    } else if (kind == 5) {
      // The scale is at least 0.5 on X and Y, so it is never zero for a kind that divides by it.
      // About half of these nodes keep their constant vector and get no link.
      const int32_t n = t.mapping(static_cast<int32_t>(next() % 3), {unit(), unit(), 0}, {0, 0, unit() * 3},
                                  {unit() + 0.5f, unit() + 0.5f, 1});
      if (next() % 2) {
        const Out v = pick(3);
        t.link(v.node, v.socket, n, 0);
      }
      pool.push_back({n, 0, 3});
    } else if (kind == 6) {
      const int32_t n = t.separate_xyz();
      const Out v = pick(3);
      t.link(v.node, v.socket, n, 0);
      // Only one of the three outputs, drawn at random, becomes available to later nodes.
      pool.push_back({n, static_cast<int32_t>(next() % 3), 1});
    } else if (kind == 7) {
      const int32_t n = t.combine_xyz(unit(), unit(), unit());
      const Out a = pick(1);
      t.link(a.node, a.socket, n, static_cast<int32_t>(next() % 3));
      pool.push_back({n, 0, 3});
    } else {
      // All three kinds have a single colour output at socket 0, so they share the push below.
      // Their Color input differs: socket 1 for Invert, behind Fac, and socket 0 for the other
      // two.
      const uint64_t which = next() % 3;
      int32_t n;
      if (which == 0) {
        n = t.node("ShaderNodeInvert", {Sock("Fac", kFloat, {unit()}), Sock("Color", kColor, {0, 0, 0, 1})},
                   {Sock("Color", kColor, {0, 0, 0, 1})});
        const Out c = pick(3);
        t.link(c.node, c.socket, n, 1);
      } else if (which == 1) {
        n = t.node("ShaderNodeGamma", {Sock("Color", kColor, {1, 1, 1, 1}), Sock("Gamma", kFloat, {unit() + 0.5f})},
                   {Sock("Color", kColor, {0, 0, 0, 1})});
        const Out c = pick(3);
        t.link(c.node, c.socket, n, 0);
      } else {
        // Subtracting 0.5 gives brightness and contrast of either sign, from -0.5 to 0.4999.
        n = t.node("ShaderNodeBrightContrast",
                   {Sock("Color", kColor, {1, 1, 1, 1}), Sock("Bright", kFloat, {unit() - 0.5f}),
                    Sock("Contrast", kFloat, {unit() - 0.5f})},
                   {Sock("Color", kColor, {0, 0, 0, 1})});
        const Out c = pick(3);
        t.link(c.node, c.socket, n, 0);
      }
      pool.push_back({n, 0, 3});
    }
  }
  // Must stay the last node added, because callers find the emission as the final index of the
  // tree.
  const int32_t e = t.emission();
  // One of the recent colour values, not necessarily the newest. Nodes that don't feed it stay in
  // the tree but are not reached when the emission's colour is evaluated.
  const Out last = pick(3);
  t.link(last.node, last.socket, e, 0);
  return t.index;
}

}  // namespace brim_blend::test
