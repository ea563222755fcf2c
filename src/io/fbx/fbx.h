// The FBX reader: ObjectsIO_read_fbx_ex (declared in io/import/import.h)
// loads the file through the FBX kit of platform/fbx and turns the meshes of
// its visible nodes into one Geometry, each placed by its node's
// geometry-to-world matrix, with per-corner texture coordinates and normals
// when every kept mesh has them. Faces keep their size; faces of fewer than
// three corners are dropped. Only this module sees the kit's header; the
// records below name its scene types opaquely.
#pragma once

#include <atomic>
#include <cstdint>

#include "geometry/record/geometry.h"
#include "io/import/import.h"
#include "runtime/os/os.h"

namespace brim {

struct FbxKitScene;
struct FbxKitMesh;
struct FbxKitLoadOpts;
struct FbxKitError;
struct FbxKitProgress;
struct FbxKitPoolContext;

inline constexpr uint64_t kFbxJobCorners = 65536;
inline constexpr uint64_t kFbxJobVertices = 65536;
inline constexpr uint64_t kFbxPrefaultFrom = uint64_t{32} << 20;
inline constexpr uint64_t kFbxPrefaultChunk = uint64_t{8} << 20;
inline constexpr uint64_t kFbxPoolFrom = uint64_t{4} << 20;
inline constexpr uint64_t kFbxThreadMemoryLimit = uint64_t{256} << 20;
inline constexpr uint64_t kFbxDeferredReleaseFrom = uint64_t{64} << 20;
inline constexpr uint32_t kFbxMaxPoolWorkers = 15;

// One visible node's usable mesh and where it lands in the result.
struct FbxMeshPart {
  const FbxKitMesh* mesh;
  float matrix[16];  // column-major geometry-to-world, translation times the read scale
  uint64_t point_base, point_count;
  uint64_t corner_base, corner_count;
  uint64_t face_base, face_count;  // kept faces (three corners or more)
  uint32_t has_uvs, has_normals;
  uint32_t identity;         // matrix is the identity: points and normals pass unchanged
  double normal_matrix[9];   // Mat4_normal_matrix of matrix
  uint32_t mirrors;          // matrix turns the winding: faces are read backwards
};

// A range of one part's faces and one of its vertices (either may be empty).
struct FbxConvertJob {
  uint64_t part;
  uint64_t face_begin, face_end;
  uint64_t first_corner, first_face;  // in the result
  uint64_t vertex_begin, vertex_end;
};

struct FbxConvertContext {
  const FbxMeshPart* parts;
  const FbxConvertJob* jobs;
  Geometry* out;
  float scale;
  uint32_t uvs, normals;  // the result keeps that channel
  std::atomic<int32_t> failed;
};

// The loader pool offered to the kit: threads of its own (not the engine
// pool), started by init and joined by free, within one load.
struct FbxThreadPool {
  OsMutex mutex;
  OsCondVar work;  // idle workers wait here
  OsCondVar done;  // waiters wait here
  FbxKitPoolContext* context;
  uint32_t next_task;
  uint32_t task_end;  // largest end of any recorded group
  uint32_t group_start[4], group_end[4], group_done[4];
  OsThread threads[kFbxMaxPoolWorkers];
  uint32_t thread_count;
  uint32_t stop;
  uint32_t worker_count;  // threads init starts
};

// The kit's pool callbacks (user pointer: the FbxThreadPool) and the worker.
bool FbxThreadPool_init(void* pool, FbxKitPoolContext* context);
void FbxThreadPool_run(void* pool, uint32_t group, uint32_t start, uint32_t count);
void FbxThreadPool_wait(void* pool, uint32_t group);
void FbxThreadPool_free(void* pool);
void FbxThreadPool_worker(void* pool);

// The progress callback: 512 (cancel) when the options' cancel callback
// answers non-zero, else 256.
uint32_t ObjectsIO_fbx_progress(void* options, const FbxKitProgress* progress);

// Maps the file and loads it from memory, pre-faulting large files and
// offering the loader pool to files from 4 MiB on; a failed memory load is
// retried once from the path without a pool. Null with `error` filled.
FbxKitScene* ObjectsIO_fbx_load(const char* path, FbxKitLoadOpts* opts, FbxKitError* error);

// Touches one byte of every page of the 8 MiB chunks [lo, hi) of the map
// (context: a FbxPrefaultContext).
struct FbxPrefaultContext {
  const char* data;
  uint64_t size;
  std::atomic<uint64_t> sum;
};
void ObjectsIO_fbx_prefault(void* context, uint32_t worker, uint64_t lo, uint64_t hi);

// Frees a scene: on a counted background release (Os_background_release_start)
// when its result memory is 64 MiB or more, inline otherwise or when no
// thread starts. Null is ignored.
void ObjectsIO_fbx_release_scene(FbxKitScene* scene);

// The conversion loop body over jobs [lo, hi) (context: FbxConvertContext).
void ObjectsIO_fbx_convert_jobs(void* context, uint32_t worker, uint64_t lo, uint64_t hi);
// Positions of one job's vertex range.
void ObjectsIO_fbx_convert_points(const FbxMeshPart& part, const FbxConvertJob& job, float scale, Geometry* out);
// Faces, corners and the corner channels of one job's face range; 0 when a
// face or corner would land outside the result.
int ObjectsIO_fbx_convert_faces(const FbxMeshPart& part, const FbxConvertJob& job, uint32_t uvs, uint32_t normals,
                                Geometry* out);

}  // namespace brim
