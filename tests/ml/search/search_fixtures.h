// The search tests' fixture files (made at build time by
// make_search_fixtures.py) and small owners of models and catalogs.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ml/search_catalog/search_catalog.h"
#include "ml/search_model/search_model.h"

namespace search_test {

// BRIM_SEARCH_FIXTURES is the fixture folder and has to be defined by the build.
inline std::string Fixture(const std::string& name) { return std::string(BRIM_SEARCH_FIXTURES) + "/" + name; }

// A load that fails is reported but does not stop the test, so a test that needs the model must
// check m itself. Copying is deleted because two owners would free the same model twice.
struct ModelOwner {
  SearchMLModel* m = nullptr;
  ModelOwner() = default;
  explicit ModelOwner(const std::string& name) {
    EXPECT_EQ(brim::SearchML_load(&m, Fixture(name).c_str()), 0) << name;
  }
  ~ModelOwner() { brim::SearchML_free(m); }
  ModelOwner(const ModelOwner&) = delete;
  ModelOwner& operator=(const ModelOwner&) = delete;
};

// Frees the catalog only; the model passed in stays with its own owner.
struct CatalogOwner {
  SearchMLCatalog* c;
  explicit CatalogOwner(const SearchMLModel* m) : c(brim::SearchML_catalog_create(m)) {}
  ~CatalogOwner() { brim::SearchML_catalog_free(c); }
  CatalogOwner(const CatalogOwner&) = delete;
  CatalogOwner& operator=(const CatalogOwner&) = delete;
};

// Reads raw 4-byte floats in the machine's byte order and drops an incomplete last one. A missing
// file gives an empty vector, not an error.
inline std::vector<float> ReadFloats(const std::string& name) {
  std::ifstream f(Fixture(name), std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::vector<float> v(bytes.size() / 4);
  if (!v.empty()) std::memcpy(v.data(), bytes.data(), v.size() * 4);
  return v;
}

// Two digits make one byte, so "6f616b" gives "oak"; "-" stands for the empty string.
inline std::string Unhex(const std::string& h) {
  if (h == "-") return "";
  std::string out;
  for (size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16)));
  return out;
}

inline std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::string cur;
  std::istringstream in(s);
  while (std::getline(in, cur, sep)) out.push_back(cur);
  // getline gives no piece after a final separator, so the empty last field is added here: "a" and
  // a tab make two parts.
  if (!s.empty() && s.back() == sep) out.emplace_back();
  return out;
}

// The oracle's lines of one kind, split at tabs (the kind dropped).
inline std::vector<std::vector<std::string>> Oracle(const std::string& kind) {
  std::ifstream f(Fixture("oracle.txt"));
  std::vector<std::vector<std::string>> rows;
  std::string line;
  while (std::getline(f, line)) {
    std::vector<std::string> parts = Split(line, '\t');
    // Skips blank lines, which split into no parts, before parts[0] is read.
    if (parts.empty() || parts[0] != kind) continue;
    parts.erase(parts.begin());
    rows.push_back(parts);
  }
  return rows;
}

}  // namespace search_test
