// One stage's token and path tables for a test, freed at the end of it,
// with short forms of interning, parsing and printing.
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "usd/tables/tables.h"

namespace brim {

struct UsdTestTables {
  std::unique_ptr<BrimUsdTables> t = std::make_unique<BrimUsdTables>();
  UsdTestTables() {
    EXPECT_TRUE(BrimUsdTokens_init(&t->tokens));
    EXPECT_TRUE(BrimUsdPaths_init(&t->paths));
  }
  ~UsdTestTables() {
    BrimUsdPaths_free(&t->paths);
    BrimUsdTokens_free(&t->tokens);
  }
  uint32_t tok(const std::string& s) { return BrimUsdTokens_intern(&t->tokens, s.data(), s.size()); }
  std::string text(uint32_t id) {
    uint32_t n;
    const char* p = BrimUsdTokens_text(&t->tokens, id, &n);
    return std::string(p, n);
  }
  uint32_t parse(const std::string& s, uint32_t anchor = 0) {
    return BrimUsdPaths_parse(&t->paths, &t->tokens, s.data(), s.size(), anchor);
  }
  uint32_t find(const std::string& s, uint32_t anchor = 0) {
    return BrimUsdPaths_find(&t->paths, &t->tokens, s.data(), s.size(), anchor);
  }
  std::string str(uint32_t path) { return BrimUsdPaths_to_string(&t->paths, &t->tokens, path); }
};

}  // namespace brim
