// Meshes as assimp scenes: the input the exporter peers of the model-export
// benchmarks take, built outside their timings.
#pragma once

#include <assimp/material.h>
#include <assimp/scene.h>

#include <cstdint>
#include <memory>

#include "io/export/scene/scene.h"

namespace brim::bench {

// A scene of one triangle mesh with room for its points (and normals and
// UVs when asked) and three indices a face; the caller fills them.
inline std::unique_ptr<aiScene> AssimpScene_triangles(uint64_t points, uint64_t triangles, bool normals_and_uvs) {
  auto scene = std::make_unique<aiScene>();
  scene->mRootNode = new aiNode();
  scene->mRootNode->mNumMeshes = 1;
  scene->mRootNode->mMeshes = new unsigned[1]{0};
  scene->mNumMaterials = 1;
  scene->mMaterials = new aiMaterial* [1] { new aiMaterial() };
  scene->mNumMeshes = 1;
  scene->mMeshes = new aiMesh* [1] { new aiMesh() };
  aiMesh* mesh = scene->mMeshes[0];
  mesh->mNumVertices = unsigned(points);
  mesh->mVertices = new aiVector3D[points];
  if (normals_and_uvs) {
    mesh->mNormals = new aiVector3D[points];
    mesh->mTextureCoords[0] = new aiVector3D[points];
    mesh->mNumUVComponents[0] = 2;
  }
  mesh->mNumFaces = unsigned(triangles);
  mesh->mFaces = new aiFace[triangles];
  for (uint64_t t = 0; t < triangles; ++t) {
    mesh->mFaces[t].mNumIndices = 3;
    mesh->mFaces[t].mIndices = new unsigned[3]{};
  }
  mesh->mPrimitiveTypes = aiPrimitiveType_TRIANGLE;
  return scene;
}

// An export-scene mesh of triangles with normals and UVs, as assimp holds it.
inline std::unique_ptr<aiScene> AssimpScene_of(const ObjectsIOSceneMesh& m) {
  const uint64_t P = m.position_x.size(), T = m.face_offsets.size() - 1;
  std::unique_ptr<aiScene> scene = AssimpScene_triangles(P, T, true);
  aiMesh* mesh = scene->mMeshes[0];
  for (uint64_t i = 0; i < P; ++i) {
    mesh->mVertices[i] = aiVector3D(m.position_x[i], m.position_y[i], m.position_z[i]);
    mesh->mNormals[i] = aiVector3D(m.normal_x[i], m.normal_y[i], m.normal_z[i]);
    mesh->mTextureCoords[0][i] = aiVector3D(m.uv_u[i], m.uv_v[i], 0);
  }
  for (uint64_t t = 0; t < T; ++t)
    for (int k = 0; k < 3; ++k) mesh->mFaces[t].mIndices[k] = unsigned(m.indices[3 * t + k]);
  return scene;
}

}  // namespace brim::bench
