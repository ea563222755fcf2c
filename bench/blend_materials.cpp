// The Blender material jobs on 500 generated materials (a Principled BSDF
// with six image textures and a math chain, mixed with a Diffuse BSDF; bake
// switch 0): on the pool against the same loop run serially. Then, one
// thread each, the translation of one material (graph emitted and built)
// against the MaterialX reader parsing and resolving a .mtlx document of
// the same graph, and the packed-image cache check (an existing 10 MiB file
// that holds the packed bytes) against a plain map and memcmp of that file.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "blend/material/material.h"
#include "materialx/graph_desc/graph_desc.h"
#include "materialx/material/material.h"
#include "ratio_report.h"
#include "runtime/fileio/fileio.h"
#include "runtime/os/os.h"
#include "runtime/parallel/parallel.h"
#include "shader_trees.h"

using namespace brim_blend;
using test::kColor;
using test::kFloat;
using test::kShader;
using test::kVector;
using test::Sock;
using test::Tree;

namespace {

// Generates a fixed set of node-tree materials once and runs the translator over it in bulk and
// one by one, with a document reader and a raw file comparison as yardsticks. scene() holds the
// trees and writes each emitted graph to disk as a document, so both single-material benchmarks
// work from the same graphs. packed() builds on scene(), whose folder holds its cache file. Both
// are made on first use, ahead of the timing loop of the benchmark that asks for them, and are
// shared by later ones.
constexpr size_t kMaterials = 500;

// Returns the node's index in the tree. Output 0 is Color and output 1 is Alpha, which is what the
// link calls in Scene rely on.
int32_t image_node(Tree& t, int32_t image) {
  const int32_t n = t.node("ShaderNodeTexImage", {Sock("Vector", kVector, {0, 0, 0})},
                           {Sock("Color", kColor, {0, 0, 0, 1}), Sock("Alpha", kFloat, {1})});
  t[n].image = image;
  return n;
}

// The order of the input sockets matters: Scene links to them by position (0 Base Color, 2
// Roughness, 11 Emission Color), so inserting one shifts every later link target. v sets both the
// green channel and the coat weight; across the 500 materials it runs from 0.1 to about 0.6.
int32_t principled(Tree& t, float v) {
  return t.node("ShaderNodeBsdfPrincipled",
                {Sock("Base Color", kColor, {0.8f, v, 0.1f, 1}), Sock("Metallic", kFloat, {0}), Sock("Roughness", kFloat, {0.5f}),
                 Sock("IOR", kFloat, {1.5f}), Sock("Alpha", kFloat, {1}), Sock("Normal", kVector),
                 Sock("Specular IOR Level", kFloat, {0.5f}), Sock("Anisotropic", kFloat, {0}),
                 Sock("Anisotropic Rotation", kFloat, {0}), Sock("Coat Weight", kFloat, {v}),
                 Sock("Sheen Weight", kFloat, {0}), Sock("Emission Color", kColor, {1, 1, 1, 1}),
                 Sock("Emission Strength", kFloat, {1})},
                {Sock("BSDF", kShader)});
}

struct Scene {
  BlendScene scene;
  std::string folder;
  std::vector<std::string> documents;  // one .mtlx per material
  Scene() {
    for (int i = 0; i < 12; ++i) {
      BlendImage im;
      im.name = "tex" + std::to_string(i);
      im.filepath = im.resolved_path = "/textures/tex" + std::to_string(i) + ".png";
      im.colorspace = i % 2 ? "Non-Color" : "sRGB";
      scene.images.push_back(im);
    }
    for (size_t m = 0; m < kMaterials; ++m) {
      Tree t = test::Add_tree(&scene, ("m" + std::to_string(m)).c_str());
      int32_t img[6];
      // Six consecutive images out of twelve, wrapping round: material 10 takes images 10, 11, 0,
      // 1, 2 and 3. They are always distinct within a material, and materials share them.
      for (int k = 0; k < 6; ++k) img[k] = image_node(t, static_cast<int32_t>((m + k) % 12));
      const int32_t p = principled(t, 0.1f + 0.001f * static_cast<float>(m));
      const int32_t mul = t.math(2, 0, 0.5f + 0.001f * static_cast<float>(m));
      const int32_t add = t.math(0, 0, 0.1f);
      const int32_t pw = t.math(3, 0, 2.2f);
      // A link reads source node, output, target node, input. The alpha of image 1 passes through
      // the three math nodes in turn before it reaches Roughness.
      t.link(img[1], 1, mul, 0);
      t.link(mul, 0, add, 0);
      t.link(add, 0, pw, 0);
      t.link(pw, 0, p, 2);         // Roughness
      t.link(img[0], 0, p, 0);     // Base Color
      t.link(img[2], 1, p, 1);     // Metallic
      t.link(img[3], 1, p, 4);     // Alpha
      t.link(img[4], 0, p, 11);    // Emission Color
      t.link(img[5], 1, p, 6);     // Specular IOR Level
      const int32_t d = t.node("ShaderNodeBsdfDiffuse", {Sock("Color", kColor, {0.2f, 0.4f, 0.6f, 1}), Sock("Roughness", kFloat, {0})},
                               {Sock("BSDF", kShader)});
      // Image 5 now feeds both shaders, its alpha the Principled node and its colour the Diffuse
      // one. Image 2 is shared in the same way by Metallic and the mix factor, so the graph isn't
      // a plain tree.
      t.link(img[5], 0, d, 0);
      const int32_t mix = t.node("ShaderNodeMixShader", {Sock("Fac", kFloat, {0.3f}), Sock("Shader", kShader), Sock("Shader_001", kShader)},
                                 {Sock("Shader", kShader)});
      t.link(img[2], 1, mix, 0);
      t.link(p, 0, mix, 1);
      t.link(d, 0, mix, 2);
      const int32_t out = t.node("ShaderNodeOutputMaterial", {Sock("Surface", kShader), Sock("Displacement", kVector)}, {});
      t.link(mix, 0, out, 0);
      BlendMaterialRecord rec;
      rec.name = "m" + std::to_string(m);
      // One tree is added per material in the same order, so the material's index is also its
      // tree's index.
      rec.node_tree = static_cast<int32_t>(m);
      scene.materials.push_back(rec);
    }
    // The process id keeps two runs at the same time from writing into, or deleting, each other's
    // folder.
    folder = (std::filesystem::temp_directory_path() / ("bench_blend_materials_" + std::to_string(brim::Os_process_id()))).string();
    std::filesystem::create_directories(folder);
    // Comes last because write_document() translates from the finished scene and needs the folder
    // to exist.
    for (size_t m = 0; m < kMaterials; ++m) documents.push_back(write_document(m));
  }
  // The error_code overload reports a failed removal instead of throwing, which would end the
  // program from a destructor. The cache of Packed lies under this folder and goes with it.
  ~Scene() {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
  // The emitted graph as a MaterialX document: the same nodes, a material
  // on the surface node.
  std::string write_document(size_t m) {
    BlendShaderTranslator tr(&scene, nullptr);
    BlendMaterialNotes notes;
    std::string model;
    BlendMaterial_emit_graph(&scene, static_cast<int32_t>(m), tr, &notes, &model);
    // Types are collected in a pass of their own, so an input can look up its source node's type
    // wherever that node stands in the list.
    std::map<std::string, std::string> types;
    for (const EmittedNode& n : tr.nodes) types[n.name] = n.type;
    std::string x = "<?xml version=\"1.0\"?>\n<materialx version=\"1.38\">\n";
    for (const EmittedNode& n : tr.nodes) {
      x += "  <" + n.category + " name=\"" + n.name + "\" type=\"" + n.type + "\">\n";
      for (const EmittedInput& in : n.inputs) {
        x += "    <input name=\"" + in.name + "\"";
        // A connected input names its source and takes the type of that node; only an unconnected
        // one is written with its own type and a value.
        if (!in.node.empty()) {
          x += " type=\"" + types[in.node] + "\" nodename=\"" + in.node + "\"";
          if (!in.output.empty()) x += " output=\"" + in.output + "\"";
        } else {
          // Text values are taken as they are and numbers are appended with commas: 1, 0.5 and 0
          // become "1, 0.5, 0". The buffer is large enough for the separator and any %.9g result.
          std::string v = in.value;
          for (size_t i = 0; i < in.values.size(); ++i) {
            char b[32];
            std::snprintf(b, sizeof b, "%s%.9g", i ? ", " : "", in.values[i]);
            v += b;
          }
          x += " type=\"" + in.type + "\" value=\"" + v + "\"";
        }
        if (!in.colorspace.empty()) x += " colorspace=\"" + in.colorspace + "\"";
        x += " />\n";
      }
      x += "  </" + n.category + ">\n";
    }
    // The document's material points at the node called "surface", the same name
    // BM_ours_translate_one gives as surface_node. Its own name must equal the record's name,
    // since the reader benchmark finds it by that.
    x += "  <surfacematerial name=\"m" + std::to_string(m) +
         "\" type=\"material\">\n    <input name=\"surfaceshader\" type=\"surfaceshader\" nodename=\"surface\" />\n"
         "  </surfacematerial>\n</materialx>\n";
    const std::string path = folder + "/m" + std::to_string(m) + ".mtlx";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // its path is returned.
    std::ofstream(path) << x;
    return path;
  }
};

Scene& scene() {
  static Scene s;
  return s;
}

void run_all(benchmark::State& state, bool pool) {
  Scene& s = scene();
  ImagePathContext images;
  images.bake_textures = 0;
  const int32_t was = brim::Parallel_set_serial(pool ? 0 : 1);
  // One slot per material, sized before the loop: each index is handled by one range of the
  // parallel loop, so workers write to separate elements and need no lock.
  std::vector<BlendMaterialResult> results(kMaterials);
  for (auto _ : state) {
    brim::Parallel_for(0, kMaterials, 1, [&](uint32_t, uint64_t b, uint64_t e) {
      for (uint64_t m = b; m < e; ++m) {
        BlendMaterial_translate(&s.scene, static_cast<int32_t>(m), &images, &results[m]);
        // Releasing inside the loop is part of the time in both modes, and it empties the slot
        // before the next iteration fills it again.
        BlendMaterialResult_free_entries(&results[m]);
      }
    });
  }
  brim::Parallel_set_serial(was);
  state.counters["threads"] = pool ? brim::Parallel_thread_count() : 1;
  state.counters["materials"] = kMaterials;
}

void BM_ours_materials_serial(benchmark::State& state) { run_all(state, false); }
void BM_ours_materials_pool(benchmark::State& state) { run_all(state, true); }

// Graph emitted and built, one material at a time.
void BM_ours_translate_one(benchmark::State& state) {
  Scene& s = scene();
  size_t m = 0;
  for (auto _ : state) {
    BlendShaderTranslator tr(&s.scene, nullptr);
    BlendMaterialNotes notes;
    std::string model;
    BlendMaterial_emit_graph(&s.scene, static_cast<int32_t>(m), tr, &notes, &model);
    brim::MtlxGraphDescHolder holder;
    brim::MtlxGraphDesc_fill(&holder, tr.nodes);
    // The description borrows the character pointer. The string belongs to the static scene, so it
    // outlives the build.
    holder.desc.name = s.scene.materials[m].name.c_str();
    holder.desc.surface_node = "surface";
    char error[512] = {};
    brim::MtlxMaterial* built = brim::Mtlx_material_from_graph_desc(&holder.desc, error, sizeof error);
    if (!built) state.SkipWithError(error);
    brim::Mtlx_material_free(built);
    // Steps through the materials and wraps after the last, so the time is an average over the
    // set. The document benchmark walks in the same order.
    m = (m + 1) % kMaterials;
  }
  state.counters["threads"] = 1;
}

// The same graphs from their documents.
void BM_peer_mtlx_document(benchmark::State& state) {
  Scene& s = scene();
  size_t m = 0;
  for (auto _ : state) {
    char error[512] = {};
    brim::MtlxDocument* doc = brim::Mtlx_document_read(s.documents[m].c_str(), error, sizeof error);
    if (!doc) {
      state.SkipWithError(error);
      break;
    }
    brim::MtlxMaterial* mat = brim::Mtlx_find_material(doc, s.scene.materials[m].name.c_str(), error, sizeof error);
    if (!mat) state.SkipWithError(error);
    // The material is freed before the document it was found in.
    brim::Mtlx_material_free(mat);
    brim::Mtlx_document_free(doc);
    m = (m + 1) % kMaterials;
  }
  state.counters["threads"] = 1;
}

// image.packed keeps a raw pointer into bytes, so bytes must not be resized and the object must
// not be copied while the image is in use. The static in packed() keeps it in place.
struct Packed {
  std::vector<uint8_t> bytes;
  BlendImage image;
  std::string folder, path;
  Packed() : bytes(10u << 20) {
    // A fixed arithmetic pattern gives the same 10,485,760 bytes on every run without a random
    // generator.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
    bytes[0] = 0x89;
    bytes[1] = 'P';
    image.name = "big";
    image.filepath = "//big.png";
    image.packed.push_back({0, bytes.data(), bytes.size(), "big.png"});
    folder = scene().folder + "/cache";
    // This first call happens outside the timing loops and creates the file.
    // BM_ours_packed_reuse_check expects the same path back from each later call, and
    // BM_peer_map_memcmp maps that path directly.
    path = BlendImage_write_packed(image, 0, folder);  // the file the runs find
  }
};

Packed& packed() {
  static Packed p;
  return p;
}

void BM_ours_packed_reuse_check(benchmark::State& state) {
  Packed& p = packed();
  for (auto _ : state) {
    const std::string path = BlendImage_write_packed(p.image, 0, p.folder);
    if (path != p.path) state.SkipWithError("cache file not reused");
  }
  state.counters["threads"] = 1;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p.bytes.size()));
}

void BM_peer_map_memcmp(benchmark::State& state) {
  Packed& p = packed();
  for (auto _ : state) {
    brim::BrimFileMap map;
    brim::BrimFileIO_map_init(&map);
    if (!brim::BrimFileIO_map_readonly(p.path.c_str(), &map)) state.SkipWithError("map failed");
    // The size is compared first, so memcmp can't read past the end of a shorter mapping.
    const bool same = map.size == p.bytes.size() && std::memcmp(map.data, p.bytes.data(), p.bytes.size()) == 0;
    brim::BrimFileIO_unmap(&map);
    benchmark::DoNotOptimize(same);
  }
  state.counters["threads"] = 1;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p.bytes.size()));
}

}  // namespace

// No iteration count is fixed here, so the library picks it and the names carry only "repeats:3"
// and "real_time". The rows in main() must spell them exactly so.
BENCHMARK(BM_ours_materials_serial)->Unit(benchmark::kMillisecond)->Repetitions(3)->UseRealTime();
BENCHMARK(BM_ours_materials_pool)->Unit(benchmark::kMillisecond)->Repetitions(3)->UseRealTime();
BENCHMARK(BM_ours_translate_one)->Unit(benchmark::kMicrosecond)->Repetitions(3)->UseRealTime();
BENCHMARK(BM_peer_mtlx_document)->Unit(benchmark::kMicrosecond)->Repetitions(3)->UseRealTime();
BENCHMARK(BM_ours_packed_reuse_check)->Unit(benchmark::kMicrosecond)->Repetitions(3)->UseRealTime();
BENCHMARK(BM_peer_map_memcmp)->Unit(benchmark::kMicrosecond)->Repetitions(3)->UseRealTime();

int main(int argc, char** argv) {
  return bench_ratio::RatioMain(
      argc, argv,
      {{"500 materials, pool / one thread (goal >= 6)", "BM_ours_materials_pool/repeats:3/real_time",
        "BM_ours_materials_serial/repeats:3/real_time", false},
       {"one material: translation / .mtlx document (goal >= 1.0)", "BM_ours_translate_one/repeats:3/real_time",
        "BM_peer_mtlx_document/repeats:3/real_time", false},
       {"10 MiB cache check / map+memcmp (goal >= 0.8)", "BM_ours_packed_reuse_check/repeats:3/real_time",
        "BM_peer_map_memcmp/repeats:3/real_time", true}});
}
