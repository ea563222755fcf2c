// The outside MaterialX documents the MaterialX benchmarks read: every
// .mtlx file under the test data, in path order, with the documents
// libxml2 accepts kept (so both sides of a comparison see the same input).
#pragma once

#include <libxml/parser.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

// (path, whole text) of each document libxml2 parses; empty without the
// test data.
inline std::vector<std::pair<std::string, std::string>> Bench_mtlx_documents() {
  std::vector<std::pair<std::string, std::string>> out;
  const std::filesystem::path dir = std::filesystem::path(BRIM_TESTDATA_DIR) / "materialx";
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) return out;
  std::vector<std::string> paths;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
    if (e.is_regular_file() && e.path().extension() == ".mtlx") paths.push_back(e.path().string());
  std::sort(paths.begin(), paths.end());
  for (const std::string& p : paths) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    std::string text = s.str();
    xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                                  XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NONET);
    if (!doc) continue;
    xmlFreeDoc(doc);
    out.emplace_back(p, std::move(text));
  }
  return out;
}
