// JSON string literals and uris of the glTF document.
#include <cstdio>

#include "io/export/gltf_materials/gltf_materials.h"

namespace brim {

// Builds two kinds of text for the glTF document byte by byte: quoted JSON literals appended to a
// caller's string, and percent-encoded uris returned as new strings; both read bytes as unsigned,
// so UTF-8 bytes from 128 up don't count as control bytes or index the hex table negatively.
void ObjectsIO_gltf_json_string(std::string* out, const std::string& text) {
  out->push_back('"');
  for (unsigned char c : text) {
    if (c < 32) {
      char buffer[8];
      std::snprintf(buffer, sizeof(buffer), "\\u%04x", static_cast<unsigned>(c));
      out->append(buffer);
    } else if (c == '"' || c == '\\') {
      out->push_back('\\');
      out->push_back(static_cast<char>(c));
    } else {
      out->push_back(static_cast<char>(c));
    }
  }
  out->push_back('"');
}

std::string ObjectsIO_gltf_uri_encode(const std::string& path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (unsigned char c : path) {
    // '%' is not kept, so an already encoded path is encoded again: "a b%.png" becomes
    // "a%20b%25.png".
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~' || c == '/';
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

}  // namespace brim
