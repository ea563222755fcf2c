// Every export that takes a pointer (a handle, a buffer, an output) has at
// least one row in the NULL-safety table, so a new export cannot land without
// its neutral-result check. Exports of plain values have nothing to be NULL.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#if !defined(BRIM_EXPORT_LIST) || !defined(BRIM_PUBLIC_HEADER)
#error "BRIM_EXPORT_LIST and BRIM_PUBLIC_HEADER must name the export list and the public header"
#endif

namespace {

std::set<std::string> ListedExports() {
  std::set<std::string> names;
  std::ifstream in(BRIM_EXPORT_LIST);
  std::string line;
  while (std::getline(in, line)) {
    const auto b = line.find_first_not_of(" \t\r");
    if (b == std::string::npos || line[b] == '#') continue;
    const auto e = line.find_last_not_of(" \t\r");
    names.insert(line.substr(b, e - b + 1));
  }
  return names;
}

// Exported functions declared with at least one pointer parameter.
std::set<std::string> ExportsTakingPointers() {
  std::ifstream in(BRIM_PUBLIC_HEADER);
  std::stringstream text;
  std::string line;
  while (std::getline(in, line))
    if (line.find_first_not_of(" \t") == std::string::npos || line[line.find_first_not_of(" \t")] != '#')
      text << line << '\n';
  const std::string body = text.str();
  static const std::regex decl(R"(SF_API[^;{]*?\b(\w+)\s*\(([^)]*)\))");
  std::set<std::string> names;
  for (auto it = std::sregex_iterator(body.begin(), body.end(), decl); it != std::sregex_iterator(); ++it)
    if ((*it)[2].str().find('*') != std::string::npos) names.insert((*it)[1].str());
  return names;
}

// Row names of every instantiation of the NullSafety suite: a row covers the
// export it is named after, or several when its name continues with '_'.
std::set<std::string> RowNames() {
  std::set<std::string> rows;
  const auto* unit = ::testing::UnitTest::GetInstance();
  for (int s = 0; s < unit->total_test_suite_count(); ++s) {
    const auto* suite = unit->GetTestSuite(s);
    const std::string suite_name = suite->name();
    if (suite_name.size() < 11 || suite_name.compare(suite_name.size() - 11, 11, "/NullSafety") != 0) continue;
    for (int t = 0; t < suite->total_test_count(); ++t) {
      const std::string test = suite->GetTestInfo(t)->name();
      const auto slash = test.rfind('/');
      rows.insert(slash == std::string::npos ? test : test.substr(slash + 1));
    }
  }
  return rows;
}

bool Covered(const std::string& name, const std::set<std::string>& rows) {
  for (auto it = rows.lower_bound(name); it != rows.end() && it->compare(0, name.size(), name) == 0; ++it)
    if (it->size() == name.size() || (*it)[name.size()] == '_') return true;
  return false;
}

TEST(NullSafetyCoverage, EveryExportHasARow) {
  const auto exports = ListedExports();
  ASSERT_FALSE(exports.empty());
  const auto with_pointers = ExportsTakingPointers();
  ASSERT_FALSE(with_pointers.empty());
  const auto rows = RowNames();
  std::string missing;
  for (const auto& name : exports)
    if (with_pointers.count(name) && !Covered(name, rows)) missing += " " + name;
  EXPECT_TRUE(missing.empty()) << "exports without a NULL-safety row:" << missing;
}

}  // namespace
