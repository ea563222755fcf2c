// Test helper over libassimp: imports a file without post-processing and
// prints "faces corners" over every node's meshes, counting only faces of
// three corners or more (assimp keeps line and point faces, the reader
// drops them). Exit status 2 when assimp cannot read the file.
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <assimp/Importer.hpp>
#include <cstdio>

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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 1;
  Assimp::Importer importer;
  const aiScene* scene = importer.ReadFile(argv[1], 0);
  if (!scene || !scene->mRootNode) {
    std::printf("error %s\n", importer.GetErrorString());
    return 2;
  }
  unsigned long long faces = 0, corners = 0;
  Walk(scene, scene->mRootNode, &faces, &corners);
  std::printf("%llu %llu\n", faces, corners);
  return 0;
}
