// A small non-validating XML reader for MaterialX documents.
//
// One forward pass turns a text into a flat list of elements: index 0 is a
// synthetic root named "#root" whose children are the top-level elements,
// and every element sits at the index given by the order of its start tag.
// Character data, comments, CDATA, processing instructions and declarations
// are recognised and dropped. The first syntax error ends the parse with one
// message "XML: <reason> at line <n>". No byte at or past `length` is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace brim {

struct MtlxXmlNode {
  std::string name;  // tag name as written
  // In document order; duplicates stay, lookups find the first.
  std::vector<std::pair<std::string, std::string>> attributes;
  std::vector<int32_t> children;  // element indices, document order
  int32_t parent = -1;            // -1 only for the root
};

// Clears and fills `nodes`. On failure returns false, stores the message in
// *error when error is not null, and may leave a partial list behind.
bool MtlxXml_parse(const char* text, size_t length, std::vector<MtlxXmlNode>& nodes, std::string* error);

// The value of the first attribute named exactly `name`, or null.
const std::string* MtlxXmlNode_find_attribute(const MtlxXmlNode& node, const char* name);
// A copy of that value; the empty string when missing, so a missing and an
// empty attribute read alike.
std::string MtlxXmlNode_attribute(const MtlxXmlNode& node, const char* name);

// Decodes the five named entities and decimal/hex character references of
// an attribute value; anything else, '&' included, stays as written.
std::string MtlxXml_decode_entities(const char* value, size_t length);

}  // namespace brim
