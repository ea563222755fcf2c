// The FBX loader kit the model reader is built against: it parses binary
// (7.x) and ASCII (7.x) FBX files into a scene of nodes and polygon meshes.
// Animation, embedded media, skins, materials, cameras and lights are not
// read. Every count, offset and length in the file is checked against the
// bytes present; a file the kit cannot read gives a null scene and a
// description in the error record.
//
// Matrices are column-major with column vectors: three axis columns and a
// translation, in single precision.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace brim {

// ------------------------------------------------------------ load options

// What the progress callback answers.
inline constexpr uint32_t kFbxKitProgressContinue = 256;
inline constexpr uint32_t kFbxKitProgressCancel = 512;

struct FbxKitProgress {
  uint64_t bytes_read;   // bytes of the file walked so far
  uint64_t bytes_total;  // the file's size
};
using FbxKitProgressFn = uint32_t (*)(void* user, const FbxKitProgress* progress);

// The kit's side of one load's pool tasks, handed to the pool's init
// callback and back to FbxKit_thread_pool_run_task.
struct FbxKitPoolContext;

// A thread pool offered by the caller. Within one load the kit calls init
// once before any task and free once before the load returns (also on
// failure). run(group, start, count) records tasks start .. start + count - 1
// as group `group` (0 to 3); task indices rise through the load and tasks are
// recorded before they run. wait(group) returns once every task of that
// group has run; the kit calls it for each group it ran, and never records a
// group again before waiting for it. Tasks may run on any thread, in any
// order, at the same time.
struct FbxKitThreadPool {
  bool (*init_fn)(void* user, FbxKitPoolContext* context);
  void (*run_fn)(void* user, uint32_t group, uint32_t start, uint32_t count);
  void (*wait_fn)(void* user, uint32_t group);
  void (*free_fn)(void* user);
  void* user;
};

// Runs task `index` of the load that handed `context` to init.
void FbxKit_thread_pool_run_task(FbxKitPoolContext* context, uint32_t index);

// Axis codes of the target coordinate system; 0 leaves the file's axes.
enum FbxKitAxis : uint32_t {
  kFbxKitAxisNone = 0,
  kFbxKitAxisPosX = 1,
  kFbxKitAxisNegX = 2,
  kFbxKitAxisPosY = 3,
  kFbxKitAxisNegY = 4,
  kFbxKitAxisPosZ = 5,
  kFbxKitAxisNegZ = 6,
};

// Zero-initialised options read the file as it stands.
struct FbxKitLoadOpts {
  bool ignore_animation;       // accepted: the kit never reads animation
  bool ignore_embedded;        // accepted: the kit never reads embedded media
  bool skip_skin_vertices;     // accepted: the kit never reads skins
  uint32_t target_right;       // FbxKitAxis codes; all three or none
  uint32_t target_up;
  uint32_t target_front;
  double target_unit_meters;   // metres per unit of the result; 0 keeps the file's unit
  const char* filename;        // the file's path, for messages; may be null
  FbxKitProgressFn progress_fn;  // null: never asked
  void* progress_user;
  FbxKitThreadPool thread_pool;  // init_fn null: tasks run on the loading thread
  uint64_t thread_memory_limit;  // accepted, not enforced
  // Opens the file of a load from a path for binary reading; null: the C
  // library's fopen. The kit reads and closes the stream it gets.
  std::FILE* (*open_file_fn)(void* user, const char* path);
  void* open_file_user;
};

struct FbxKitError {
  uint32_t code;           // 0 none, 1 file, 2 format, 3 cancelled, 4 memory
  char description[256];   // NUL-terminated, empty when code is 0
};

// ------------------------------------------------------------ scene

inline constexpr uint32_t kFbxKitNoIndex = 0xffffffffu;

struct FbxKitVec2 {
  float x, y;
};
struct FbxKitVec3 {
  float x, y, z;
};

// Three axis columns, then the translation.
struct FbxKitMatrix {
  FbxKitVec3 cols[4];
};

struct FbxKitFace {
  uint32_t index_begin;  // first corner of the face
  uint32_t num_indices;
};

// A per-corner stream: indices[c] names the value of corner c, or is
// kFbxKitNoIndex. exists is false when the mesh has no such layer.
struct FbxKitStreamVec3 {
  bool exists;
  const FbxKitVec3* values;
  uint64_t value_count;
  const uint32_t* indices;
};
struct FbxKitStreamVec2 {
  bool exists;
  const FbxKitVec2* values;
  uint64_t value_count;
  const uint32_t* indices;
};

struct FbxKitMesh {
  uint64_t num_vertices;
  const FbxKitVec3* vertices;
  uint64_t num_indices;              // corners
  const uint32_t* vertex_indices;    // per corner, below num_vertices
  uint64_t num_faces;                // every polygon of the file, small ones included
  const FbxKitFace* faces;
  uint64_t num_empty_faces;          // faces of 0, 1 and 2 corners
  uint64_t num_point_faces;
  uint64_t num_line_faces;
  FbxKitStreamVec3 vertex_normal;
  FbxKitStreamVec2 vertex_uv;
};

struct FbxKitNode {
  const char* name;            // NUL-terminated
  uint64_t parent;             // index in the node list, or UINT64_MAX for a root
  bool visible;                // the node's own Visibility
  const FbxKitMesh* mesh;      // or null
  FbxKitMatrix node_to_world;
  FbxKitMatrix geometry_to_world;  // node_to_world with the geometric transform
};

struct FbxKitScene {
  const FbxKitNode* nodes;  // parents before their children
  uint64_t node_count;
  const FbxKitMesh* meshes;
  uint64_t mesh_count;
  uint32_t version;         // e.g. 7400
  bool ascii;
  uint64_t result_memory;   // bytes the scene's records and arrays occupy
};

// Parses `size` bytes. The scene keeps no reference to `data`. Null with
// the error record filled on failure (the record may be null).
FbxKitScene* FbxKit_load_memory(const void* data, size_t size, const FbxKitLoadOpts* opts, FbxKitError* error);
// Reads the file at `path` (NUL-terminated), opened through the options'
// open_file_fn when set, and parses it.
FbxKitScene* FbxKit_load_file(const char* path, const FbxKitLoadOpts* opts, FbxKitError* error);
// Releases everything the scene holds; null is ignored. Any thread.
void FbxKit_free_scene(FbxKitScene* scene);

}  // namespace brim
