// Test helper over libassimp: imports a file without post-processing and
// prints "faces corners" over every node's meshes, counting only faces of
// three corners or more (assimp keeps line and point faces, the reader
// drops them). With --points first, prints instead "node x y z" for every
// vertex of every node's meshes, placed by the node's world transform.
// Exit status 2 when assimp cannot read the file.
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <assimp/Importer.hpp>
#include <cstdio>
#include <string>

namespace {

void Walk(const aiScene* scene, const aiNode* node, unsigned long long* faces, unsigned long long* corners) {
  for (unsigned m = 0; m < node->mNumMeshes; ++m) {
    const aiMesh* mesh = scene->mMeshes[node->mMeshes[m]];
    for (unsigned f = 0; f < mesh->mNumFaces; ++f) {
      if (mesh->mFaces[f].mNumIndices < 3) continue;
      ++*faces;
      *corners += mesh->mFaces[f].mNumIndices;
    }
  }
  for (unsigned c = 0; c < node->mNumChildren; ++c) Walk(scene, node->mChildren[c], faces, corners);
}

void Points(const aiScene* scene, const aiNode* node, const aiMatrix4x4& parent) {
  const aiMatrix4x4 world = parent * node->mTransformation;
  for (unsigned m = 0; m < node->mNumMeshes; ++m) {
    const aiMesh* mesh = scene->mMeshes[node->mMeshes[m]];
    for (unsigned v = 0; v < mesh->mNumVertices; ++v) {
      const aiVector3D p = world * mesh->mVertices[v];
      std::printf("%s %.9g %.9g %.9g\n", node->mName.C_Str(), p.x, p.y, p.z);
    }
  }
  for (unsigned c = 0; c < node->mNumChildren; ++c) Points(scene, node->mChildren[c], world);
}

}  // namespace

int main(int argc, char** argv) {
  const bool points = argc == 3 && std::string(argv[1]) == "--points";
  if (argc != 2 && !points) return 1;
  Assimp::Importer importer;
  const aiScene* scene = importer.ReadFile(argv[points ? 2 : 1], 0);
  if (!scene || !scene->mRootNode) {
    std::printf("error %s\n", importer.GetErrorString());
    return 2;
  }
  if (points) {
    Points(scene, scene->mRootNode, aiMatrix4x4());
    return 0;
  }
  unsigned long long faces = 0, corners = 0;
  Walk(scene, scene->mRootNode, &faces, &corners);
  std::printf("%llu %llu\n", faces, corners);
  return 0;
}
