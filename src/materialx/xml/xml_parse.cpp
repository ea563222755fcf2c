// The forward-pass element reader.
#include <cstring>

#include "materialx/xml/xml.h"

namespace brim {

namespace {

// Every byte from 0x80 up is accepted, which lets UTF-8 names through without decoding them. The
// parameter must be unsigned, as a signed char would make those bytes negative.
bool Xml_is_name_char(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == ':' || c == '_' || c >= 0x80;
}

bool Xml_is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// First occurrence of `word` starting at or after `from` and ending inside
// the text; npos when none.
size_t Xml_find(const char* text, size_t length, size_t from, const char* word) {
  // Used instead of strstr because the text has a length and need not end in a zero byte.
  const size_t w = std::strlen(word);
  if (length < w) return std::string::npos;
  for (size_t i = from; i + w <= length; ++i) {
    if (text[i] == word[0] && std::memcmp(text + i, word, w) == 0) return i;
  }
  return std::string::npos;
}

// A read-only view of the input with the scanning helpers. The helpers take and return positions
// and stop at length, so callers must check for the end before reading the byte they land on.
struct XmlCursor {
  const char* text;
  size_t length;
  std::string* error;

  // Returns false so that a failing parse can return the call directly. The line is counted from
  // the start of the text only at this point, which spares the main loop from tracking newlines.
  bool fail(const std::string& reason, size_t at) const {
    if (error) {
      size_t line = 1;
      for (size_t i = 0; i < at && i < length; ++i) line += text[i] == '\n';
      *error = "XML: " + reason + " at line " + std::to_string(line);
    }
    return false;
  }
  size_t name_end(size_t p) const {
    while (p < length && Xml_is_name_char(static_cast<unsigned char>(text[p]))) ++p;
    return p;
  }
  size_t skip_space(size_t p) const {
    while (p < length && Xml_is_space(text[p])) ++p;
    return p;
  }
};

}  // namespace

// Keeps the open element in cur and uses the parent indices as its stack, so nesting depth costs
// no recursion. Each round jumps to the next '<' and handles one construct; character data is
// dropped by being jumped over.
bool MtlxXml_parse(const char* text, size_t length, std::vector<MtlxXmlNode>& nodes, std::string* error) {
  nodes.clear();
  nodes.push_back(MtlxXmlNode{"#root", {}, {}, -1});
  // A null text is read as an empty one, which parses successfully to the root alone.
  if (!text) length = 0;
  const XmlCursor x{text, length, error};
  size_t pos = 0;
  // Steps over the UTF-8 byte order mark.
  if (length > 2 && static_cast<unsigned char>(text[0]) == 0xEF && static_cast<unsigned char>(text[1]) == 0xBB &&
      static_cast<unsigned char>(text[2]) == 0xBF)
    pos = 3;
  int32_t cur = 0;
  for (;;) {
    const void* lt = pos < length ? std::memchr(text + pos, '<', length - pos) : nullptr;
    if (!lt) break;
    const size_t start = static_cast<size_t>(static_cast<const char*>(lt) - text);
    // A '<' as the last byte has no following character to classify, and the read below would
    // leave the text.
    if (start + 1 >= length) return x.fail("truncated tag", start);
    const char kind = text[start + 1];
    if (kind == '?') {
      const size_t end = Xml_find(text, length, start, "?>");
      if (end == std::string::npos) return x.fail("unterminated processing instruction", start);
      pos = end + 2;
      continue;
    }
    if (kind == '!') {
      if (start + 4 <= length && std::memcmp(text + start, "<!--", 4) == 0) {
        // The search starts behind the opening four characters, so the dashes of "<!-->" cannot
        // also serve as the end of the comment.
        const size_t end = Xml_find(text, length, start + 4, "-->");
        if (end == std::string::npos) return x.fail("unterminated comment", start);
        pos = end + 3;
      } else if (length - start >= 9 && std::memcmp(text + start, "<![CDATA[", 9) == 0) {
        const size_t end = Xml_find(text, length, start + 9, "]]>");
        if (end == std::string::npos || length - start < 12) return x.fail("unterminated CDATA", start);
        pos = end + 3;
      } else {
        // Counts square brackets so that a '>' inside a DOCTYPE's internal subset does not end the
        // declaration.
        int depth = 0;
        size_t p = start + 2;
        for (; p < length; ++p) {
          if (text[p] == '[') {
            ++depth;
          } else if (text[p] == ']') {
            --depth;
          } else if (text[p] == '>' && depth < 1) {
            break;
          }
        }
        // A declaration that never closes takes the rest of the text with it and is not reported
        // by itself.
        pos = p < length ? p + 1 : length;
      }
      continue;
    }
    if (kind == '/') {
      const size_t name_begin = start + 2;
      const size_t name_stop = x.name_end(name_begin);
      const void* gt = name_stop < length ? std::memchr(text + name_stop, '>', length - name_stop) : nullptr;
      pos = gt ? static_cast<size_t>(static_cast<const char*>(gt) - text) + 1 : length;
      // At the root there is nothing to close. Checking here also keeps cur from ever becoming the
      // root's parent, -1.
      if (cur == 0) return x.fail("unbalanced closing tag", start);
      const std::string& open = nodes[static_cast<size_t>(cur)].name;
      const size_t n = name_stop - name_begin;
      // Element names are never empty, so "</>" fails here as a mismatch. Anything between the
      // name and the '>' is ignored.
      if (open.size() != n || std::memcmp(open.data(), text + name_begin, n) != 0)
        return x.fail("mismatched closing tag </" + std::string(text + name_begin, n) + ">", start);
      cur = nodes[static_cast<size_t>(cur)].parent;
      continue;
    }
    // A start tag.
    const size_t name_stop = x.name_end(start + 1);
    if (name_stop == start + 1) return x.fail("bad tag name", start);
    // Taken before the append, so it is the new element's own index. Elements are referred to by
    // index because growing the vector moves them.
    const int32_t index = static_cast<int32_t>(nodes.size());
    nodes.push_back(MtlxXmlNode{std::string(text + start + 1, name_stop - start - 1), {}, {}, cur});
    size_t p = name_stop;
    bool self_closing = false;
    // Each round reads one attribute or the end of the tag. Whitespace between attributes is
    // optional, so a="1"b="2" gives two.
    for (;;) {
      p = x.skip_space(p);
      if (p >= length) return x.fail("unterminated tag", start);
      if (text[p] == '/') {
        // A slash is accepted only directly before '>', so "/ >" is an error.
        if (p + 1 >= length || text[p + 1] != '>') return x.fail("bad '/' in tag", start);
        self_closing = true;
        p += 2;
        break;
      }
      if (text[p] == '>') {
        ++p;
        break;
      }
      const size_t attr_stop = x.name_end(p);
      if (attr_stop == p) return x.fail("bad attribute name", start);
      std::string attr_name(text + p, attr_stop - p);
      p = x.skip_space(attr_stop);
      if (p >= length || text[p] != '=') return x.fail("attribute without value", start);
      p = x.skip_space(p + 1);
      if (p >= length || (text[p] != '"' && text[p] != '\'')) return x.fail("unquoted attribute", start);
      const char quote = text[p];
      // Only the same quote character ends the value, so the other quote, '<' and '>' may appear
      // in it unescaped.
      const void* close = p + 1 < length ? std::memchr(text + p + 1, quote, length - p - 1) : nullptr;
      if (!close) return x.fail("unterminated attribute value", start);
      const size_t v_end = static_cast<size_t>(static_cast<const char*>(close) - text);
      const char* v = text + p + 1;
      const size_t v_len = v_end - p - 1;
      // Most values need no decoding, so the decoder runs only when an '&' is present.
      std::string value = std::memchr(v, '&', v_len) ? MtlxXml_decode_entities(v, v_len) : std::string(v, v_len);
      nodes[static_cast<size_t>(index)].attributes.emplace_back(std::move(attr_name), std::move(value));
      p = v_end + 1;
    }
    // The parent is linked only once the whole tag has been read. After a failure inside a tag,
    // the list can therefore end with an element that no children list names.
    nodes[static_cast<size_t>(cur)].children.push_back(index);
    // A self-closing element leaves cur alone, so the next tag becomes its sibling rather than its
    // child.
    if (!self_closing) cur = index;
    pos = p;
  }
  // The text ended inside an element. Only the innermost open one is named, with the line number
  // of the end of the text.
  if (cur != 0) return x.fail("unclosed element <" + nodes[static_cast<size_t>(cur)].name + ">", length);
  return true;
}

// The pointer refers into the node itself, so it must not be used after the node's attributes
// change or the node is gone.
const std::string* MtlxXmlNode_find_attribute(const MtlxXmlNode& node, const char* name) {
  if (!name) return nullptr;
  for (const auto& a : node.attributes) {
    if (a.first == name) return &a.second;
  }
  return nullptr;
}

std::string MtlxXmlNode_attribute(const MtlxXmlNode& node, const char* name) {
  const std::string* v = MtlxXmlNode_find_attribute(node, name);
  return v ? *v : std::string();
}

}  // namespace brim
