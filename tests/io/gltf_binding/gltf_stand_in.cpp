// A stand-in for another copy of the glTF document library in the same
// process, as a host's other modules may ship their own: the C++ names the
// library defines, with answers of its own that never load anything.
// Loaded first into the global scope, it takes every call that is bound by
// name through that scope.
#include <string>
#include <vector>

#define TINYGLTF_NO_STB_IMAGE
#define TINYGLTF_NO_STB_IMAGE_WRITE
#include <tiny_gltf.h>

extern "C" __attribute__((visibility("default"))) int brim_gltf_stand_in_loaded() { return 1; }

namespace tinygltf {
namespace {

bool Refuse(std::string* err) {
  if (err) *err = "the stand-in copy of the glTF library answered";
  return false;
}

}  // namespace

bool TinyGLTF::LoadASCIIFromString(Model*, std::string* err, std::string*, const char*, unsigned int,
                                   const std::string&, unsigned int) {
  return Refuse(err);
}
bool TinyGLTF::LoadASCIIFromFile(Model*, std::string* err, std::string*, const std::string&, unsigned int) {
  return Refuse(err);
}
bool TinyGLTF::LoadBinaryFromMemory(Model*, std::string* err, std::string*, const unsigned char*, unsigned int,
                                    const std::string&, unsigned int) {
  return Refuse(err);
}
bool TinyGLTF::LoadBinaryFromFile(Model*, std::string* err, std::string*, const std::string&, unsigned int) {
  return Refuse(err);
}
void TinyGLTF::SetFsCallbacks(FsCallbacks) {}
void TinyGLTF::SetImageLoader(LoadImageDataFunction, void*) {}
bool FileExists(const std::string&, void*) { return false; }
std::string ExpandFilePath(const std::string& path, void*) { return path; }
bool ReadWholeFile(std::vector<unsigned char>*, std::string* err, const std::string&, void*) { return Refuse(err); }
bool WriteWholeFile(std::string* err, const std::string&, const std::vector<unsigned char>&, void*) {
  return Refuse(err);
}

}  // namespace tinygltf
