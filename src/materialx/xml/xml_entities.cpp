// Attribute-value entity decoding.
#include <cstring>

#include "materialx/xml/xml.h"

namespace brim {

namespace {

// A reference name sits between '&' and a ';' at most this far on.
constexpr size_t kEntityReach = 12;

// Appends a code point as one to four UTF-8 bytes, six bits per continuation byte. 0xE9 becomes
// 0xC3 0xA9, and 0x20AC becomes 0xE2 0x82 0xAC.
void Utf8_append(std::string& out, uint64_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp <= 0xFFFF) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    // Numbers past 21 bits keep their low bits rather than spill into the
    // lead byte's marker.
    out += static_cast<char>(0xF0 | ((cp >> 18) & 0x07));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

int Hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The name is a slice of the value without a terminator, so the length is compared before the
// bytes.
bool Name_is(const char* name, size_t n, const char* word) {
  return std::strlen(word) == n && std::memcmp(name, word, n) == 0;
}

}  // namespace

std::string MtlxXml_decode_entities(const char* value, size_t length) {
  std::string out;
  // No reference decodes to more bytes than it takes up in the input, so this one reservation is
  // enough.
  out.reserve(length);
  size_t i = 0;
  while (i < length) {
    if (value[i] != '&') {
      out += value[i++];
      continue;
    }
    // 0 can stand for "not found" because the search starts at i + 1.
    size_t semi = 0;
    for (size_t j = i + 1; j < length && j <= i + kEntityReach; ++j) {
      if (value[j] == ';') {
        semi = j;
        break;
      }
    }
    // Without a semicolon in reach the '&' is plain text. Only that one character is consumed, so
    // the text after it is still examined.
    if (!semi) {
      out += value[i++];
      continue;
    }
    const char* name = value + i + 1;
    const size_t n = semi - i - 1;
    if (Name_is(name, n, "lt")) {
      out += '<';
    } else if (Name_is(name, n, "gt")) {
      out += '>';
    } else if (Name_is(name, n, "amp")) {
      out += '&';
    } else if (Name_is(name, n, "quot")) {
      out += '"';
    } else if (Name_is(name, n, "apos")) {
      out += '\'';
    } else if (n >= 1 && name[0] == '#') {
      // The reach limit leaves at most 9 hex or 10 decimal digits, so the number cannot overflow
      // 64 bits.
      uint64_t cp = 0;
      if (n >= 2 && (name[1] == 'x' || name[1] == 'X')) {
        for (size_t k = 2; k < n && Hex_digit(name[k]) >= 0; ++k) cp = cp * 16 + static_cast<uint64_t>(Hex_digit(name[k]));
      } else {
        for (size_t k = 1; k < n && name[k] >= '0' && name[k] <= '9'; ++k) cp = cp * 10 + static_cast<uint64_t>(name[k] - '0');
      }
      Utf8_append(out, cp);
    } else {
      out.append(value + i, semi - i + 1);
    }
    // Decoded text is not scanned again: "&amp;lt;" becomes "&lt;" and stays that way.
    i = semi + 1;
  }
  return out;
}

}  // namespace brim
