// Lexical level of the usda reader: blanks and comments, identifiers,
// punctuation, strings, asset paths, paths and skipped blocks, with the
// parser state and the one error line a read may report.
#include <cstring>

#include "usd/usda/usda.h"

namespace brim {

namespace {

// Bytes of the text an error line quotes after " near '".
constexpr size_t kErrorExcerptBytes = 24;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
// Digits may continue an identifier but not start one, so the first byte is tested with
// BrimUsda_is_identifier_start alone.
bool is_ident_letter(char c) { return BrimUsda_is_identifier_start(c) || (c >= '0' && c <= '9'); }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// The parser keeps pointers to text, to the layer and to error_text, so all of them must outlive
// the read. begin stays fixed while cursor moves, which lets BrimUsda_error count lines later.
// Clearing the containers leaves nothing from an earlier read.
void BrimUsdaParser_init(BrimUsdaParser* parser, BrimUsdLayer* layer, const char* text, size_t size,
                         std::string* error_text) {
  parser->layer = layer;
  parser->tokens = &layer->tables->tokens;
  parser->paths = &layer->tables->paths;
  parser->arena = &layer->arena;
  parser->begin = parser->cursor = text;
  parser->end = text + size;
  parser->error_text = error_text;
  parser->error_reported = false;
  parser->nesting = 0;
  parser->pending.clear();
  parser->pending_of_path.clear();
  parser->scratch_bytes.clear();
  parser->scratch.clear();
}

// Swapping with empty temporaries gives the containers' memory back, whereas the clear calls in
// BrimUsdaParser_init may keep the capacity.
void BrimUsdaParser_release(BrimUsdaParser* parser) {
  std::vector<BrimUsdaPendingSpec>().swap(parser->pending);
  std::unordered_map<uint32_t, uint32_t>().swap(parser->pending_of_path);
  std::vector<uint8_t>().swap(parser->scratch_bytes);
  std::string().swap(parser->scratch);
}

// Returns false on every path, so a reader can write "return BrimUsda_error(...)". The first error
// wins: callers further up may report again while they unwind, and the flag drops those messages.
// The flag is set even without an error_text. The line is appended, so text already in the string
// stays.
bool BrimUsda_error(BrimUsdaParser* p, std::string_view message) {
  if (p->error_reported) return false;
  p->error_reported = true;
  if (!p->error_text) return false;
  size_t line = 1;
  for (const char* c = p->begin; c < p->cursor; ++c) line += *c == '\n';
  std::string& out = *p->error_text;
  out += p->layer->identifier;
  out += ':';
  out += std::to_string(line);
  out += ": ";
  out += message;
  if (p->cursor < p->end) {
    const char* stop = p->cursor;
    while (stop < p->end && stop - p->cursor < ptrdiff_t(kErrorExcerptBytes) && *stop != '\n') ++stop;
    out += " near '";
    out.append(p->cursor, size_t(stop - p->cursor));
    out += '\'';
  }
  out += '\n';
  return false;
}

// A refused level leaves the count unchanged, so only a successful call has to be undone.
bool BrimUsda_enter(BrimUsdaParser* p) {
  if (p->nesting >= kBrimUsdaMaxNesting) return BrimUsda_error(p, "nesting too deep");
  ++p->nesting;
  return true;
}

void BrimUsda_skip_space(BrimUsdaParser* p) {
  const char* c = p->cursor;
  const char* end = p->end;
  for (;;) {
    while (c < end && is_blank(*c)) ++c;
    if (c == end) break;
    if (*c == '#' || (*c == '/' && c + 1 < end && c[1] == '/')) {
      const void* lf = std::memchr(c, '\n', size_t(end - c));
      // Stops on the newline, not after it; the next pass takes it as a blank. A comment without a
      // newline runs to the end of the text.
      c = lf ? static_cast<const char*>(lf) : end;
      continue;
    }
    if (*c == '/' && c + 1 < end && c[1] == '*') {
      // The closing '*' must come after the opening "/*", so "/*/" stays open.
      const char* s = c + 2;
      while (s + 1 < end && !(s[0] == '*' && s[1] == '/')) ++s;
      c = s + 1 < end ? s + 2 : end;
      continue;
    }
    break;
  }
  p->cursor = c;
}

// The returned view points into the parsed text, not into scratch, so it stays valid while later
// strings are read. An empty view means no identifier was found; blanks before that point are
// consumed all the same.
std::string_view BrimUsda_read_identifier(BrimUsdaParser* p) {
  BrimUsda_skip_space(p);
  const char* start = p->cursor;
  const char* c = start;
  const char* end = p->end;
  if (c == end || !BrimUsda_is_identifier_start(*c)) return {};
  ++c;
  for (;;) {
    while (c < end && is_ident_letter(*c)) ++c;
    // A colon joins two parts only if a letter that can start an identifier follows. "a:b" is read
    // whole, while "a:1" and "a::b" both stop after "a" and leave the colon for the caller.
    if (c + 1 < end && *c == ':' && BrimUsda_is_identifier_start(c[1])) {
      c += 2;
      continue;
    }
    break;
  }
  p->cursor = c;
  return std::string_view(start, size_t(c - start));
}

// Compares a whole identifier, so "None" does not match the head of "Nonesuch". On a mismatch the
// cursor goes back to where it was, before any blanks, and the caller can try another word.
bool BrimUsda_accept_word(BrimUsdaParser* p, std::string_view word) {
  const char* save = p->cursor;
  if (BrimUsda_read_identifier(p) == word) return true;
  p->cursor = save;
  return false;
}

bool BrimUsda_accept_char(BrimUsdaParser* p, char c) {
  BrimUsda_skip_space(p);
  if (p->cursor < p->end && *p->cursor == c) {
    ++p->cursor;
    return true;
  }
  return false;
}

bool BrimUsda_expect_char(BrimUsdaParser* p, char c) {
  if (BrimUsda_accept_char(p, c)) return true;
  char message[] = "expected ' '";
  // Index 10 is the blank between the two quotes of the template.
  message[10] = c;
  return BrimUsda_error(p, message);
}

bool BrimUsda_intern(BrimUsdaParser* p, std::string_view text, uint32_t* out) {
  *out = BrimUsdTokens_intern(p->tokens, text.data(), text.size());
  if (*out == kBrimUsdTokenFailed) return BrimUsda_error(p, "token table full");
  return true;
}

// Leaves the decoded text in p->scratch, which the next string or asset path overwrites. Callers
// must intern or copy it before they read on.
bool BrimUsda_parse_string(BrimUsdaParser* p) {
  BrimUsda_skip_space(p);
  const char* c = p->cursor;
  const char* end = p->end;
  if (c == end || (*c != '"' && *c != '\'')) return BrimUsda_error(p, "expected string");
  const char quote = *c;
  // An empty string such as "" followed by a comma has only two quotes in a row, so it is not
  // triple; the loop then closes it at once.
  const bool triple = end - c >= 3 && c[1] == quote && c[2] == quote;
  c += triple ? 3 : 1;
  std::string& out = p->scratch;
  out.clear();
  for (;;) {
    if (c >= end) {
      p->cursor = end;
      return BrimUsda_error(p, "unterminated string");
    }
    const char b = *c;
    if (b == quote) {
      if (!triple) {
        ++c;
        break;
      }
      if (end - c >= 3 && c[1] == quote && c[2] == quote) {
        c += 3;
        break;
      }
      // One or two quotes inside a triple-quoted string are plain content.
      out += b;
      ++c;
      continue;
    }
    if (b == '\n' && !triple) {
      p->cursor = c;
      return BrimUsda_error(p, "newline in string");
    }
    if (b != '\\') {
      out += b;
      ++c;
      continue;
    }
    if (++c >= end) continue;  // reported as unterminated above
    const char e = *c++;
    switch (e) {
      case '0': out += '\0'; break;
      case 'a': out += '\a'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'v': out += '\v'; break;
      case 'x': {
        int value = 0;
        // Takes at most two hex digits: \x41 gives 'A', and in \x4g the 'g' stays behind as
        // ordinary text.
        for (int i = 0; i < 2 && c < end && hex_digit(*c) >= 0; ++i) value = value * 16 + hex_digit(*c++);
        out += char(value);
        break;
      }
      default: out += e; break;
    }
  }
  p->cursor = c;
  return true;
}

bool BrimUsda_parse_asset_path(BrimUsdaParser* p) {
  BrimUsda_skip_space(p);
  const char* c = p->cursor;
  const char* end = p->end;
  if (c == end || *c != '@') return BrimUsda_error(p, "expected asset path");
  std::string& out = p->scratch;
  out.clear();
  if (end - c >= 3 && c[1] == '@' && c[2] == '@') {
    c += 3;
    for (;;) {
      if (c >= end) {
        p->cursor = end;
        return BrimUsda_error(p, "unterminated asset path");
      }
      if (end - c >= 4 && c[0] == '\\' && c[1] == '@' && c[2] == '@' && c[3] == '@') {
        out += "@@@";
        c += 4;
        continue;
      }
      // In a run of more than three '@' the last three close the path. For "@@@a@@@@" the first
      // '@' after "a" has three more behind it, so it is added to the text and the result is "a@".
      if (end - c >= 3 && c[0] == '@' && c[1] == '@' && c[2] == '@' && !(end - c >= 4 && c[3] == '@')) {
        c += 3;
        break;
      }
      out += *c++;
    }
    p->cursor = c;
    return true;
  }
  ++c;
  const char* start = c;
  while (c < end && *c != '@' && *c != '\n') ++c;
  if (c == end || *c == '\n') {
    p->cursor = c;
    return BrimUsda_error(p, "unterminated asset path");
  }
  out.assign(start, size_t(c - start));
  p->cursor = c + 1;
  return true;
}

// An empty path, "<>" or one with only spaces inside, succeeds and yields 0xFFFFFFFF. Failure
// shows in the return value, not in *out. An anchor of 0xFFFFFFFF is passed on as 0.
bool BrimUsda_parse_path(BrimUsdaParser* p, uint32_t anchor, uint32_t* out) {
  BrimUsda_skip_space(p);
  const char* c = p->cursor;
  const char* end = p->end;
  if (c == end || *c != '<') return BrimUsda_error(p, "expected path");
  const char* start = ++c;
  while (c < end && *c != '>' && *c != '\n') ++c;
  if (c == end || *c == '\n') {
    p->cursor = c;
    return BrimUsda_error(p, "unterminated path");
  }
  const char* stop = c;
  while (start < stop && *start == ' ') ++start;
  while (stop > start && stop[-1] == ' ') --stop;
  if (start == stop) {
    *out = 0xFFFFFFFFu;
    p->cursor = c + 1;
    return true;
  }
  *out = BrimUsdPaths_parse(p->paths, p->tokens, start, size_t(stop - start), anchor == 0xFFFFFFFFu ? 0 : anchor);
  // The cursor still stands on '<' here, so the error line quotes the whole path.
  if (*out == 0xFFFFFFFFu) return BrimUsda_error(p, "bad path");
  p->cursor = c + 1;
  return true;
}

// Reads None, a single path or a bracketed list. is_none tells None from an empty list, since out
// is empty in both cases, and empty paths are left out.
bool BrimUsda_parse_path_list(BrimUsdaParser* p, uint32_t anchor, std::vector<uint32_t>* out, bool* is_none) {
  out->clear();
  *is_none = false;
  if (BrimUsda_accept_word(p, "None")) {
    *is_none = true;
    return true;
  }
  uint32_t path = 0;
  if (!BrimUsda_accept_char(p, '[')) {
    if (!BrimUsda_parse_path(p, anchor, &path)) return false;
    if (path != 0xFFFFFFFFu) out->push_back(path);
    return true;
  }
  for (;;) {
    // Testing for ']' at the top accepts both "[]" and a comma before the closer.
    if (BrimUsda_accept_char(p, ']')) return true;
    if (!BrimUsda_parse_path(p, anchor, &path)) return false;
    if (path != 0xFFFFFFFFu) out->push_back(path);
    if (BrimUsda_accept_char(p, ',')) continue;
    return BrimUsda_expect_char(p, ']');
  }
}

bool BrimUsda_skip_block(BrimUsdaParser* p, char open, char close) {
  BrimUsda_skip_space(p);
  if (p->cursor == p->end || *p->cursor != open) return BrimUsda_error(p, "expected block");
  uint64_t depth = 0;
  while (p->cursor < p->end) {
    const char c = *p->cursor;
    if (c == '"' || c == '\'') {
      // Strings are read as units so that brackets inside quotes do not change the depth. This
      // overwrites p->scratch.
      if (!BrimUsda_parse_string(p)) return false;
      continue;
    }
    ++p->cursor;
    if (c == open) {
      ++depth;
    } else if (c == close) {
      // The first byte read is the opener, so depth is at least 1 when a closer is met. For "{ { }
      // }" it goes 1, 2, 1, and the second closer returns with the cursor just past it.
      if (depth == 1) return true;
      --depth;
    }
  }
  return BrimUsda_error(p, "unbalanced block");
}

}  // namespace brim
