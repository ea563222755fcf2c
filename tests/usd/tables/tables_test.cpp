/*
 * Checks the tables that give texts and scene paths their ids, where the same text or path must
 * get the same id every time, from any thread. Path nodes store their names as token ids, so
 * parsing a path interns into both tables, while a lookup must add to neither. Most tests use the
 * fixture's short forms and call the table functions directly for cases that are awkward to write
 * as text, such as very deep paths. The limits are reached either by building real chains or by
 * moving a table's id counter. Threaded tests collect ids per thread and compare them after all
 * threads have joined.
 */
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "usd/tables/tables_fixture.h"
#include "usd/tables/tables.h"
#include "support/alloc_failure.h"
#include "support/temp_path.h"

namespace brim {
namespace {

using Tables = UsdTestTables;

// Ids 0 to 67 are taken from the start, with the empty text at 0, so the first new text gets 68.
TEST(UsdTokens, WellKnownIdsAreFixedAndNewTextsFollow) {
  Tables t;
  EXPECT_EQ(t.tok("typeName"), 1u);
  EXPECT_EQ(t.tok("xformOpOrder"), 33u);
  EXPECT_EQ(t.tok("doc"), 67u);
  EXPECT_EQ(t.tok(""), 0u);
  EXPECT_EQ(t.text(52), "Y");
  // A failed find returns 0, which is also the id of the empty text, so the result alone does not
  // tell the two apart.
  EXPECT_EQ(BrimUsdTokens_find(&t.t->tokens, "points", 6), 0u);
  EXPECT_EQ(BrimUsdTokens_count(&t.t->tokens), 68u);  // the lookup added nothing
  EXPECT_EQ(t.tok("points"), 68u);
  EXPECT_EQ(t.tok("points"), 68u);
  EXPECT_EQ(BrimUsdTokens_find(&t.t->tokens, "points", 6), 68u);
  // Texts are NUL-terminated and may hold NULs of their own.
  const std::string odd("a\0b", 3);
  const uint32_t id = t.tok(odd);
  // Length decides where a text ends: this one has three bytes and differs from "a", although both
  // look alike up to the first NUL.
  EXPECT_EQ(t.text(id), odd);
  EXPECT_NE(id, t.tok("a"));
}

// Each allocation of the tables' set-up refused in turn: the set-up reports
// 0, or 1 with every well-known text at its fixed id (readers take the
// units, the up axis and the rest by those numbers).
TEST(UsdTokens, SetUpShortOfMemoryReportsItself) {
  const struct {
    const char* text;
    uint32_t id;
  } fixed[] = {{"", 0}, {"typeName", 1}, {"upAxis", 16}, {"metersPerUnit", 17}, {"xformOpOrder", 33}, {"doc", 67}};
  bool whole = false;
  // Round n refuses the nth allocation. The loop ends with the first round in which nothing was
  // refused, so it adapts by itself when the set-up makes more or fewer allocations.
  for (uint64_t n = 1; !whole; ++n) {
    // Made outside the failing scope, so that only allocations of the set-up are counted.
    auto tables = std::make_unique<BrimUsdTables>();
    int tokens, paths;
    bool refused;
    {
      test::HeapFailScope fail(n);
      tokens = BrimUsdTokens_init(&tables->tokens);
      paths = BrimUsdPaths_init(&tables->paths);
      // Read before the scope closes; the checks below then run with memory available again.
      refused = fail.refused();
    }
    whole = !refused;
    if (whole) {
      EXPECT_EQ(tokens, 1);
      EXPECT_EQ(paths, 1);
    }
    // A round with a refusal may still report success for one table, for instance when the refused
    // allocation belonged to the other. Success must then mean complete: all well-known texts
    // present, not just some of them.
    if (tokens) {
      EXPECT_EQ(BrimUsdTokens_count(&tables->tokens), kBrimUsdWellKnownTokens) << n;
      for (const auto& f : fixed)
        EXPECT_EQ(BrimUsdTokens_lookup(&tables->tokens, f.text, std::strlen(f.text)), f.id) << n << " " << f.text;
    }
    if (paths) {
      EXPECT_NE(BrimUsdPaths_node(&tables->paths, 0), nullptr) << n;
    }
    // Both tables are freed in every round, even after a failed set-up, so freeing has to cope
    // with tables that are only partly built.
    BrimUsdPaths_free(&tables->paths);
    BrimUsdTokens_free(&tables->tokens);
  }
}

TEST(UsdTokens, ArenaKeepsLongTextsWhole) {
  Tables t;
  std::vector<std::pair<std::string, uint32_t>> made;
  // Short texts stand before and after one of 3 MiB, so the storage has to fit a very long text
  // and then go on with small ones.
  for (size_t n : {size_t(1), size_t(70000), size_t(3 << 20), size_t(5)}) {
    std::string s(n, 'x');
    s[n / 2] = 'y';
    made.emplace_back(s, t.tok(s));
  }
  // Checked only after all four are interned, so a text damaged or moved by a later one would
  // show.
  for (auto& [s, id] : made) {
    EXPECT_EQ(t.text(id), s);
    // The length pointer may be null when only the text is wanted.
    EXPECT_EQ(BrimUsdTokens_text(&t.t->tokens, id, nullptr)[s.size()], '\0');
  }
}

TEST(UsdTokens, ManyThreadsInterningOneTextGetOneIdWorkerCount) {
  Tables t;
  constexpr int kThreads = 15;
  // Each thread interns the same 2,000 texts in its own order; every text
  // must end with one id and every id with its text.
  std::vector<std::vector<uint32_t>> got(kThreads, std::vector<uint32_t>(2000));
  std::vector<std::thread> threads;
  for (int k = 0; k < kThreads; ++k) {
    threads.emplace_back([&, k] {
      for (int j = 0; j < 2000; ++j) {
        // 7 shares no factor with 2000, so each thread visits every index exactly once, and k *
        // 131 gives each a different starting point. Thread 0 begins 0, 7, 14 and thread 1 begins
        // 131, 138, 145.
        const int i = (j * 7 + k * 131) % 2000;
        // Each thread writes only to its own row of got, so the results need no lock.
        got[k][i] = t.tok("name_" + std::to_string(i));
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int i = 0; i < 2000; ++i) {
    for (int k = 1; k < kThreads; ++k) ASSERT_EQ(got[k][i], got[0][i]);
    EXPECT_EQ(t.text(got[0][i]), "name_" + std::to_string(i));
    EXPECT_GE(got[0][i], kBrimUsdWellKnownTokens);
  }
  // 68 well-known texts plus 2,000 new ones: threads that raced for the same text did not use up
  // extra ids.
  EXPECT_EQ(BrimUsdTokens_count(&t.t->tokens), 2068u);
}

// The directory holds 67,108,864 ids; a file declaring more must get the
// failure id instead of entries past the directory. The counter is moved
// to the edge rather than filled, which would take gigabytes.
TEST(UsdTables, InterningStopsAtTheDirectorySize) {
  Tables t;
  // Leaves exactly two free ids.
  t.t->tokens.next.store(kBrimUsdMaxIds - 2);
  EXPECT_EQ(t.tok("last but one"), kBrimUsdMaxIds - 2);
  EXPECT_EQ(t.tok("last"), kBrimUsdMaxIds - 1);
  EXPECT_EQ(t.tok("one too many"), kBrimUsdTokenFailed);
  EXPECT_EQ(t.tok("one too many"), kBrimUsdTokenFailed);  // the counter does not wrap to reused ids
  EXPECT_EQ(t.tok("last"), kBrimUsdMaxIds - 1);            // known texts still answer
  EXPECT_EQ(t.text(kBrimUsdMaxIds - 1), "last");
  // The refused attempts do not push the reported count past the limit.
  EXPECT_EQ(BrimUsdTokens_count(&t.t->tokens), kBrimUsdMaxIds);

  // A well-known text, so its id is available although the token table is now full. The path
  // checks below depend on that.
  const uint32_t name = t.tok("typeName");
  t.t->paths.next.store(kBrimUsdMaxIds - 1);
  // Takes the last free path id; the next append, one level deeper, has none left.
  const uint32_t a = BrimUsdPaths_append(&t.t->paths, 0, kBrimUsdPathPrim, name, 0);
  EXPECT_EQ(a, kBrimUsdMaxIds - 1);
  EXPECT_EQ(BrimUsdPaths_append(&t.t->paths, a, kBrimUsdPathPrim, name, 0), kBrimUsdNoPath);
  EXPECT_EQ(t.parse("/typeName/typeName"), kBrimUsdNoPath);
  // Parsing a path that already exists needs no new node and works in a full table.
  EXPECT_EQ(t.parse("/typeName"), a);
}

// The number after each token is a position that decides only between equal texts.
TEST(UsdTokens, LessOrdersTextsBytewiseThenPositions) {
  Tables t;
  const uint32_t ab = t.tok("ab"), abc = t.tok("abc"), high = t.tok("\xC3"), b = t.tok("b");
  // The positions 9 and 0 point the other way, which shows that the text is compared first.
  EXPECT_TRUE(BrimUsdTokens_less(&t.t->tokens, ab, 9, abc, 0));  // a prefix first
  EXPECT_FALSE(BrimUsdTokens_less(&t.t->tokens, abc, 0, ab, 9));
  // As a signed char, 0xC3 would be negative and sort before "b".
  EXPECT_TRUE(BrimUsdTokens_less(&t.t->tokens, b, 0, high, 0));  // bytes are unsigned
  EXPECT_TRUE(BrimUsdTokens_less(&t.t->tokens, ab, 1, ab, 2));
  // Equal text and equal position is not less, as a sort needs from its comparison.
  EXPECT_FALSE(BrimUsdTokens_less(&t.t->tokens, ab, 2, ab, 2));
  EXPECT_TRUE(BrimUsdTokens_less(&t.t->tokens, 0, 5, ab, 0));  // "" before everything
}

#ifdef BRIM_TEST_PYTHON_ORACLES
// The hash written again in Python from its description, over random texts of
// every tail length 0 to 3.
TEST(UsdTokens, HashAgreesWithPythonPort) {
  // A fixed seed, and mt19937 is defined by the standard, so every run tests the same texts.
  std::mt19937 rng(80);
  std::vector<std::string> texts;
  for (int i = 0; i < 400; ++i) {
    // Lengths run from 0 to 35: i % 4 sets the tail, so each tail length gets 100 texts, and the
    // random part adds up to eight blocks of four bytes.
    std::string s(size_t(i % 4 + 4 * (rng() % 9)), '\0');
    for (char& c : s) c = char(rng());
    texts.push_back(s);
  }
  const std::string in = ::brim::test::Temp_path("usd_hash_in.txt");
  {
    // One text per line in hex, because the random bytes may include newlines and NULs. An empty
    // text becomes an empty line. The inner block closes the file, and so flushes it, before the
    // script reads it.
    std::ofstream f(in);
    for (auto& s : texts) {
      // Unsigned, so that a byte of 0x80 or more prints as two digits and is not sign-extended to
      // eight.
      for (unsigned char c : s) {
        char hex[3];
        std::snprintf(hex, 3, "%02x", c);
        f << hex;
      }
      f << "\n";
    }
  }
  const std::string cmd = std::string(BRIM_PYTHON) + " " + BRIM_TESTS_SOURCE_DIR + "/usd/oracle/token_hash.py < " + in;
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  for (auto& s : texts) {
    unsigned long want = 0;
    // The script must print one decimal number per input line, in the same order.
    ASSERT_EQ(std::fscanf(p, "%lu", &want), 1);
    EXPECT_EQ(BrimUsdTokens_hash(s.data(), s.size()), uint32_t(want)) << s.size();
  }
  EXPECT_EQ(pclose(p), 0);
}
#endif

// One row of the parse table. printed is the normal form, which may differ from text: //A///B
// comes back as /A/B.
struct ParseCase {
  const char* text;
  const char* anchor;  // null: the root
  const char* printed;  // null: the parse fails
};

TEST(UsdPaths, ParseAndPrintTable) {
  const ParseCase cases[] = {
      {"/", nullptr, "/"},
      {"", nullptr, nullptr},
      {"/..", nullptr, nullptr},
      {"a/../b", "/X", "/X/b"},
      {".", "/X", "/X"},
      {"./a", "/X", "/X/a"},
      {"..", "/X/Y", "/X"},
      {"//A///B", nullptr, "/A/B"},
      {"/A{v=}B", nullptr, "/A{v=}B"},
      {"/World/Geo{lod=high}Mesh.points", nullptr, "/World/Geo{lod=high}Mesh.points"},
      {"/Looks/Mat.rel[/Looks/Tex].attr", nullptr, "/Looks/Mat.rel[/Looks/Tex].attr"},
      {"/A.rel[B]", nullptr, "/A.rel[/B]"},
      {"/A.rel[[x]", nullptr, nullptr},
      {"/A B", nullptr, nullptr},
      {"/a-b:c", nullptr, "/a-b:c"},
      {"/:a", nullptr, "/:a"},
      {"/-a", nullptr, nullptr},
      {"/A.", nullptr, "/A"},
      {"/A.{x=y}", nullptr, nullptr},
      {"/A{x}", nullptr, nullptr},
      {"/A{x=y", nullptr, nullptr},
      {"/A{}=y}", nullptr, nullptr},
      {"/A...", nullptr, "/"},
      {"/\xC3\xA9t\xC3\xA9", nullptr, "/\xC3\xA9t\xC3\xA9"},
  };
  Tables t;
  for (const ParseCase& c : cases) {
    // Path id 0 is the root, which serves as the anchor when a row names none.
    const uint32_t anchor = c.anchor ? t.parse(c.anchor) : 0;
    const uint32_t id = t.parse(c.text, anchor);
    if (!c.printed) {
      EXPECT_EQ(id, kBrimUsdNoPath) << c.text;
      continue;
    }
    ASSERT_NE(id, kBrimUsdNoPath) << c.text;
    EXPECT_EQ(t.str(id), c.printed) << c.text;
    // The printed form is absolute, so it is parsed without the anchor and must still lead to the
    // same node.
    EXPECT_EQ(t.parse(c.printed), id) << c.text;  // printing gives the text back
  }
  // A failed id used as anchor gives a failure again, so callers may chain parses and check once
  // at the end.
  EXPECT_EQ(t.parse("a", kBrimUsdNoPath), kBrimUsdNoPath);
  EXPECT_EQ(t.str(kBrimUsdNoPath), "<invalid>");
}

TEST(UsdPaths, NodesHoldTheirParts) {
  Tables t;
  const uint32_t sel = t.parse("/A{v=}B");
  const BrimUsdPathNode* b = BrimUsdPaths_node(&t.t->paths, sel);
  EXPECT_EQ(b->kind, kBrimUsdPathPrim);
  // A variant selection is a level of its own: A is 1, {v=} is 2 and B is 3.
  EXPECT_EQ(b->depth, 3);
  const BrimUsdPathNode* v = BrimUsdPaths_node(&t.t->paths, b->parent);
  EXPECT_EQ(v->kind, kBrimUsdPathVariantSelection);
  EXPECT_EQ(t.text(v->name), "v");
  EXPECT_EQ(v->extra, 0u);  // the empty selection is token 0
  const uint32_t rel = t.parse("/A.rel[B]");
  const BrimUsdPathNode* target = BrimUsdPaths_node(&t.t->paths, rel);
  EXPECT_EQ(target->kind, kBrimUsdPathTarget);
  // A target node keeps the id of the path it points to in extra, the field that holds the chosen
  // variant in a selection node.
  EXPECT_EQ(target->extra, t.parse("/B"));
  // The root has no parent, which is where a walk upwards ends.
  EXPECT_EQ(BrimUsdPaths_node(&t.t->paths, 0)->parent, kBrimUsdNoPath);
}

TEST(UsdPaths, LookupsInternNothing) {
  Tables t;
  const uint32_t a = t.parse("/A");
  // Taken after /A exists, so any later difference comes from the lookups.
  const uint32_t tokens = BrimUsdTokens_count(&t.t->tokens), paths = BrimUsdPaths_count(&t.t->paths);
  // These four miss in different ways: a child, a property, a variant selection and a target. Each
  // contains names not seen before, which must not be interned either.
  EXPECT_EQ(t.find("/A/B"), kBrimUsdNoPath);
  EXPECT_EQ(t.find("/A.neverSeen"), kBrimUsdNoPath);
  EXPECT_EQ(t.find("/A{x=y}"), kBrimUsdNoPath);
  EXPECT_EQ(t.find("/A.rel[/Z]"), kBrimUsdNoPath);
  EXPECT_EQ(BrimUsdTokens_count(&t.t->tokens), tokens);
  EXPECT_EQ(BrimUsdPaths_count(&t.t->paths), paths);
  EXPECT_EQ(t.find("/A"), a);
  EXPECT_EQ(BrimUsdPaths_find_absolute(&t.t->paths, &t.t->tokens, "/A"), a);
  // A missing parent has no children, so the result of one lookup can be fed to the next.
  EXPECT_EQ(BrimUsdPaths_find_child(&t.t->paths, kBrimUsdNoPath, kBrimUsdPathPrim, 1, 0), kBrimUsdNoPath);
}

TEST(UsdPaths, ReRootingStrippingAndPrefixes) {
  Tables t;
  const uint32_t p = t.parse("/A/B.c"), a = t.parse("/A"), xy = t.parse("/X/Y");
  EXPECT_EQ(t.str(BrimUsdPaths_replace_prefix(&t.t->paths, p, a, xy)), "/X/Y/B.c");
  EXPECT_EQ(BrimUsdPaths_replace_prefix(&t.t->paths, t.parse("/Q"), a, t.parse("/X")), kBrimUsdNoPath);
  // The prefix itself maps to the new prefix, with nothing left to append.
  EXPECT_EQ(BrimUsdPaths_replace_prefix(&t.t->paths, a, a, xy), xy);
  // The root lies above /A, not under it, so there is nothing to replace.
  EXPECT_EQ(BrimUsdPaths_replace_prefix(&t.t->paths, 0, a, xy), kBrimUsdNoPath);
  // /AB only shares its first letter with /A. Prefixes are compared by whole components, not by
  // characters.
  EXPECT_EQ(BrimUsdPaths_replace_prefix(&t.t->paths, t.parse("/AB/C"), a, xy), kBrimUsdNoPath);
  EXPECT_EQ(t.str(BrimUsdPaths_strip_variants(&t.t->paths, t.parse("/A{v=x}B.c"))), "/A/B.c");
  const uint32_t ab = t.parse("/A/B");
  // With no variant to remove, the same id comes back and no new path is made.
  EXPECT_EQ(BrimUsdPaths_strip_variants(&t.t->paths, ab), ab);
  EXPECT_TRUE(BrimUsdPaths_has_prefix(&t.t->paths, p, a));
  EXPECT_TRUE(BrimUsdPaths_has_prefix(&t.t->paths, a, a));
  EXPECT_TRUE(BrimUsdPaths_has_prefix(&t.t->paths, p, 0));
  EXPECT_FALSE(BrimUsdPaths_has_prefix(&t.t->paths, a, p));
  EXPECT_FALSE(BrimUsdPaths_has_prefix(&t.t->paths, xy, a));
  EXPECT_FALSE(BrimUsdPaths_has_prefix(&t.t->paths, kBrimUsdNoPath, 0));
  EXPECT_FALSE(BrimUsdPaths_has_prefix(&t.t->paths, p, kBrimUsdNoPath));
}

TEST(UsdPaths, DeepPathsPrintTheirInnermostComponentsAndStopAtTheDepthLimit) {
  Tables t;
  const uint32_t name = t.tok("n");
  uint32_t p = 0;
  // Appending directly builds the chain without a long text to parse.
  for (int i = 0; i < 600; ++i) p = BrimUsdPaths_append(&t.t->paths, p, kBrimUsdPathPrim, name, 0);
  std::string want;
  for (int i = 0; i < 512; ++i) want += "/n";
  // Only 512 of the 600 components are printed, and nothing in the text marks the cut. Beyond that
  // depth a printed path does not lead back to its node.
  EXPECT_EQ(t.str(p), want);

  // 70,000 levels: the node past 65,535 is refused instead of wrapping to depth 0.
  uint32_t last = 0;
  int made = 0;
  for (p = 0; made < 70000; ++made) {
    // The first 600 steps find the nodes made above, since appending an existing child returns its
    // id.
    const uint32_t next = BrimUsdPaths_append(&t.t->paths, p, kBrimUsdPathPrim, name, 0);
    if (next == kBrimUsdNoPath) break;
    last = p = next;
  }
  // made counts the steps that worked, which equals the depth of the last node.
  EXPECT_EQ(made, 65535);
  EXPECT_EQ(BrimUsdPaths_node(&t.t->paths, last)->depth, 65535);
  // Re-rooting and stripping walk such chains without recursing.
  const uint32_t deep_sel = BrimUsdPaths_append(&t.t->paths, t.parse("/n"), kBrimUsdPathVariantSelection,
                                                t.tok("v"), t.tok("x"));
  uint32_t q = deep_sel;
  for (int i = 0; i < 60000; ++i) q = BrimUsdPaths_append(&t.t->paths, q, kBrimUsdPathPrim, name, 0);
  const uint32_t stripped = BrimUsdPaths_strip_variants(&t.t->paths, q);
  ASSERT_NE(stripped, kBrimUsdNoPath);
  // The chain is /n, the selection and 60,000 children, 60,002 levels in all. Stripping removes
  // the selection.
  EXPECT_EQ(BrimUsdPaths_node(&t.t->paths, stripped)->depth, 60001);
  EXPECT_TRUE(BrimUsdPaths_has_prefix(&t.t->paths, stripped, t.parse("/n/n/n")));
  const uint32_t moved = BrimUsdPaths_replace_prefix(&t.t->paths, q, t.parse("/n"), t.parse("/M/M"));
  ASSERT_NE(moved, kBrimUsdNoPath);
  // Replacing one level, /n, by two, /M/M, gives 60,002 + 1. The selection is kept this time.
  EXPECT_EQ(BrimUsdPaths_node(&t.t->paths, moved)->depth, 60003);
  // Moving it under a prefix so deep that the result would pass the limit fails.
  EXPECT_EQ(BrimUsdPaths_replace_prefix(&t.t->paths, q, t.parse("/n"), last), kBrimUsdNoPath);
}

TEST(UsdPaths, TargetsNestAtMost64Deep) {
  Tables t;
  // Wraps from the inside out: two levels give /A.r[/A.r[/A]].
  auto nested = [](int levels) {
    std::string s = "/A";
    for (int i = 0; i < levels; ++i) s = "/A.r[" + s + "]";
    return s;
  };
  const uint32_t ok = t.parse(nested(64));
  ASSERT_NE(ok, kBrimUsdNoPath);
  EXPECT_EQ(t.str(ok), nested(64));
  EXPECT_EQ(t.parse(nested(65)), kBrimUsdNoPath);
  // Appending one more level of target by hand is refused too.
  const uint32_t rel = t.parse("/A.r");
  EXPECT_EQ(BrimUsdPaths_append(&t.t->paths, rel, kBrimUsdPathTarget, 0, ok), kBrimUsdNoPath);
  // The same append with 63 levels inside makes 64 and is accepted, so the refusal just above
  // comes from the nesting and not from the arguments.
  EXPECT_NE(BrimUsdPaths_append(&t.t->paths, rel, kBrimUsdPathTarget, 0, t.parse(nested(63))), kBrimUsdNoPath);
  // A text of many thousand brackets fails at once instead of recursing.
  EXPECT_EQ(t.parse("/A.r" + std::string(100000, '[') + std::string(100000, ']')), kBrimUsdNoPath);
}

TEST(UsdPaths, ConcurrentParsesAgreeWorkerCount) {
  Tables t;
  std::vector<std::vector<uint32_t>> got(8, std::vector<uint32_t>(500));
  std::vector<std::thread> threads;
  for (int k = 0; k < 8; ++k) {
    threads.emplace_back([&, k] {
      for (int i = 0; i < 500; ++i) {
        // Each thread goes through all 500 paths from a different start, so they race for the
        // shared parents /R and /R/G0 to /R/G16 as well as for the leaves.
        const int j = (i + 61 * k) % 500;
        got[k][j] = t.parse("/R/G" + std::to_string(j % 17) + "/M" + std::to_string(j) + ".points");
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int j = 0; j < 500; ++j) {
    for (int k = 1; k < 8; ++k) ASSERT_EQ(got[k][j], got[0][j]);
    EXPECT_EQ(t.str(got[0][j]), "/R/G" + std::to_string(j % 17) + "/M" + std::to_string(j) + ".points");
  }
}

// Lookups take no lock: while four threads append 60,000 children of one
// prim (each shard's index grows three times over), four more look them up
// by name. A lookup finds nothing or the id the appends settle on, never
// another; afterwards every child is found.
TEST(UsdPaths, LookupsDuringGrowthFindNothingOrTheFinalIdWorkerCount) {
  Tables t;
  constexpr uint32_t kChildren = 60000;
  const uint32_t parent = t.parse("/Root");
  std::vector<uint32_t> names(kChildren);
  for (uint32_t i = 0; i < kChildren; ++i) {
    const std::string text = "C" + std::to_string(i);
    // Interned before the threads start, so that they compete only for the path table.
    names[i] = BrimUsdTokens_intern(&t.t->tokens, text.data(), text.size());
  }
  std::vector<std::vector<uint32_t>> appended(4, std::vector<uint32_t>(kChildren));
  std::vector<std::vector<uint32_t>> seen(4, std::vector<uint32_t>(kChildren, kBrimUsdNoPath));
  std::atomic<int> writing{4};
  std::vector<std::thread> threads;
  for (int k = 0; k < 4; ++k) {
    threads.emplace_back([&, k] {
      for (uint32_t i = 0; i < kChildren; ++i) {
        // 7919 is prime and no factor of 60,000, so every writer appends every child once, in an
        // order that starts elsewhere for each k. The largest product is about 475 million and
        // fits 32 bits.
        const uint32_t j = (i * 7919u + uint32_t(k) * 15013u) % kChildren;
        appended[k][j] = BrimUsdPaths_append(&t.t->paths, parent, kBrimUsdPathPrim, names[j], 0);
      }
      writing.fetch_sub(1);
    });
    threads.emplace_back([&, k] {
      // Readers run while any writer is active, and make at least two rounds even if the writers
      // finish first.
      for (uint32_t round = 0; writing.load() > 0 || round < 2; ++round) {
        for (uint32_t i = 0; i < kChildren; i += 3) {
          // Each reader covers a third of the children, chosen by k modulo 3. Readers 0 and 3
          // share a third, and together the four reach every child.
          const uint32_t j = (i + uint32_t(k)) % kChildren;
          const uint32_t id = BrimUsdPaths_find_child(&t.t->paths, parent, kBrimUsdPathPrim, names[j], 0);
          // Not found is a valid answer while the appends run, so it is not recorded.
          if (id == kBrimUsdNoPath) continue;
          // Two different answers leave a mark no id matches.
          seen[k][j] = seen[k][j] != kBrimUsdNoPath && seen[k][j] != id ? kBrimUsdNoPath - 1 : id;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  for (uint32_t j = 0; j < kChildren; ++j) {
    const uint32_t id = appended[0][j];
    ASSERT_NE(id, kBrimUsdNoPath);
    // All four writers appended every child and must have been given the same id.
    for (int k = 1; k < 4; ++k) ASSERT_EQ(appended[k][j], id) << j;
    for (int k = 0; k < 4; ++k) {
      if (seen[k][j] != kBrimUsdNoPath) {
        ASSERT_EQ(seen[k][j], id) << j;
      }
    }
    ASSERT_EQ(BrimUsdPaths_find_child(&t.t->paths, parent, kBrimUsdPathPrim, names[j], 0), id);
    const BrimUsdPathNode* n = BrimUsdPaths_node(&t.t->paths, id);
    // Checks the node's contents too: an id must lead to the child it was returned for.
    ASSERT_TRUE(n->parent == parent && n->name == names[j] && n->kind == kBrimUsdPathPrim);
  }
  // The root, /Root and the children: no child was added twice.
  EXPECT_EQ(BrimUsdPaths_count(&t.t->paths), kChildren + 2);
}

}  // namespace
}  // namespace brim
