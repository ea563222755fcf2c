// Scenes for the tests, written with scene_writer.h: objects with neutral
// transforms, collections, layer trees, a Scene and its FileGlobal, and the
// import of the result.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "blend/libraries/libraries.h"
#include "blend/scene/scene.h"
#include "scene_writer.h"

namespace scene_test {

using namespace brim_blend;

// Builds one file in memory. Blocks are written to w as they are put, while the scene value and
// the view layers are held back until finish, so a test can set scene fields and add layers in any
// order before that call. Blocks refer to each other by address: put and collection return one,
// and w.reserve gives one ahead of its block, which allows forward pointers and cycles.
struct SceneBuild {
  Writer w;
  Value scene;
  uint64_t scene_address = 0;
  std::vector<Value> view_layers;

  // The catalogue is in place before id makes the scene, which is the first value made from it.
  explicit SceneBuild(Catalogue c = current_catalogue(), bool big = false) {
    w.cat = std::move(c);
    w.big = big;
    scene = id("Scene", "SCScene");
    scene.set("unit.scale_length", 1.0);
    // Reserved here and filled by finish, so the FileGlobal can name the scene.
    scene_address = w.reserve();
  }
  // The name carries its two-letter code: "SCScene" is read back as the scene name "Scene".
  Value id(const std::string& type, const std::string& name) const { return w.make(type).text("id.name", name); }
  // An object with identity channels.
  Value object(const std::string& name, int type = 0) const {
    // The object_to_world matrix stays unset, so the world transform comes from these channels.
    Value o = id("Object", "OB" + name);
    o.set("type", type).set("rotmode", 1).floats("scale", {1, 1, 1}).floats("dscale", {1, 1, 1});
    o.floats("quat", {1, 0, 0, 0}).floats("dquat", {1, 0, 0, 0}).floats("color", {1, 1, 1, 1});
    o.floats("rotAxis", {0, 1, 0}).floats("drotAxis", {0, 1, 0});
    return o;
  }
  // Pass an address from w.reserve as at when other blocks already point to this one.
  uint64_t put(const std::string& code, const Value& v, uint64_t at = 0) { return w.put(code, v, at); }
  // A collection listing objects and children (addresses), stored as "GR".
  uint64_t collection(const std::string& name, const std::vector<uint64_t>& objects,
                      const std::vector<uint64_t>& children = {}, uint64_t at = 0, int flag = 0,
                      std::vector<float> offset = {0, 0, 0}) {
    Value c = id("Collection", "GR" + name);
    c.set("flag", flag);
    for (int k = 0; k < 3; ++k) c.set("instance_offset", offset[static_cast<size_t>(k)], static_cast<uint64_t>(k));
    std::vector<Value> obs, kids;
    // Entries keep the given order and repeats, so a test can list the same child twice.
    for (uint64_t o : objects) obs.push_back(w.make("CollectionObject").ptr("ob", o));
    for (uint64_t k : children) kids.push_back(w.make("CollectionChild").ptr("collection", k));
    w.list(&c, "gobject", obs);
    w.list(&c, "children", kids);
    return w.put("GR", c, at);
  }
  Value layer_collection(uint64_t collection, int flag = 0, std::vector<Value> children = {}) {
    Value lc = w.make("LayerCollection");
    lc.ptr("collection", collection).set("flag", flag);
    w.list(&lc, "layer_collections", std::move(children));
    return lc;
  }
  // Order matters: with flag 1 on none of the layers, the import takes the first one.
  void view_layer(const std::string& name, int flag, std::vector<Value> layer_collections) {
    Value v = w.make("ViewLayer");
    v.text("name", name).set("flag", flag);
    w.list(&v, "layer_collections", std::move(layer_collections));
    view_layers.push_back(std::move(v));
  }
  // The scene, its view layers and a FileGlobal naming it (curscene may be
  // bent); returns the bytes' writer.
  Writer& finish(uint64_t curscene = ~uint64_t{0}) {
    // The list has to be attached before the scene is put, because its pointers are part of the
    // scene value.
    w.list(&scene, "view_layers", view_layers);
    w.put("SC", scene, scene_address);
    Value g = w.make("FileGlobal");
    // All bits set stands for "name the real scene", which leaves other values free for bent
    // pointers.
    g.ptr("curscene", curscene == ~uint64_t{0} ? scene_address : curscene);
    w.put("GLOB", g);
    return w;
  }
};

// One import of written bytes.
struct Imported {
  std::unique_ptr<Parsed> parsed;
  BlendScene scene;
  BlendLibrarySet libraries;
  std::string error;
  bool ok = false;
  explicit Imported(const Writer& w, BlendImportOptions options = {}) {
    BlendReadOptions_init(&libraries.options);
    parsed = std::make_unique<Parsed>(w);
    EXPECT_TRUE(parsed->ok) << parsed->error;
    // After a failed parse, ok stays false and error stays empty; the reason is in parsed->error.
    if (!parsed->ok) return;
    ok = BlendImport_run(&parsed->file, &libraries, options, &scene, &error);
  }
  // Gives -1 for an unknown key, which must be checked before it is cast to an index.
  int32_t object(const std::string& key) const {
    for (size_t i = 0; i < scene.objects.size(); ++i)
      if (scene.objects[i].key == key) return static_cast<int32_t>(i);
    return -1;
  }
  // Paths come in placement order, so comparing them checks the order too.
  std::vector<std::string> placed() const {
    std::vector<std::string> out;
    for (const auto& p : scene.placements) out.push_back(p.path);
    return out;
  }
  bool warned(const std::string& text) const {
    for (const auto& t : scene.warnings)
      if (t == text) return true;
    return false;
  }
};

}  // namespace scene_test
