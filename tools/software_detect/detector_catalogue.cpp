// The fixed list of every detector the program knows, in help order.
#include <utility>

#include "software_detect.h"

namespace software_detect {

namespace {

// Builds the ordered detector list, with one template instantiation per release since version
// numbers are template arguments. The helpers expand a sequence of patch numbers into one
// push_back each, left to right, so patches stay in ascending order. That order carries through to
// the help text and to the records that detect_all and detect_every return.
template <unsigned Major, unsigned Minor, unsigned... Patch>
void add_engines(DetectorList& list, const char* editor, std::integer_sequence<unsigned, Patch...>) {
  (list.push_back(std::make_shared<UnrealEngineDetector<Major, Minor, Patch>>(editor)), ...);
}

template <unsigned Major, unsigned Minor, unsigned... Patch>
void add_pythons(DetectorList& list, std::integer_sequence<unsigned, Patch...>) {
  (list.push_back(std::make_shared<PythonDetector<Major, Minor, Patch>>()), ...);
}

// Patches 0 to N - 1: upto<1> is patch 0 alone, upto<10> is 0 to 9.
template <unsigned N>
using upto = std::make_integer_sequence<unsigned, N>;

}  // namespace

DetectorList make_detectors() {
  DetectorList list;
  // Equals the number of entries added below; a different count only affects reallocation, not the
  // result.
  list.reserve(171);
  list.push_back(std::make_shared<BrimDetector>());
  add_engines<4, 25>(list, "UE4Editor.exe", upto<1>{});
  add_engines<4, 26>(list, "UE4Editor.exe", upto<1>{});
  add_engines<4, 27>(list, "UE4Editor.exe", upto<1>{});
  // The two 5.0.0 entries are the early-access and first-preview builds, told
  // apart by their folder, label and tags; no plain 5.0.0 entry exists.
  list.push_back(std::make_shared<UnrealEngineDetector<5, 0, 0>>(
      "UnrealEditor.exe", "5.0EA", "UE_5.0EA", TagSet{"ue5ea", "ue5EA", "Unreal Engine 5 Early", "Unreal 5 Early"}));
  list.push_back(std::make_shared<UnrealEngineDetector<5, 0, 0>>(
      "UnrealEditor.exe", "5.0 Preview 1", "UE_5.0",
      TagSet{"ue5p1", "UE5P1", "Unreal Engine 5 Preview 1", "Unreal Engine 5 Preview", "Unreal 5 preview"}));
  // Starts at 1 because patch 0 is covered by the two entries above.
  add_engines<5, 0>(list, "UnrealEditor.exe", std::integer_sequence<unsigned, 1, 2, 3>{});
  add_engines<5, 1>(list, "UnrealEditor.exe", upto<2>{});
  add_engines<5, 2>(list, "UnrealEditor.exe", upto<2>{});
  add_engines<5, 3>(list, "UnrealEditor.exe", upto<10>{});
  add_engines<5, 4>(list, "UnrealEditor.exe", upto<10>{});
  add_engines<5, 5>(list, "UnrealEditor.exe", upto<10>{});
  add_engines<5, 6>(list, "UnrealEditor.exe", upto<10>{});
  add_engines<5, 7>(list, "UnrealEditor.exe", upto<9>{});
  // Written out because patch 8 is not in the list, which upto cannot express.
  add_engines<5, 8>(list, "UnrealEditor.exe", std::integer_sequence<unsigned, 0, 1, 2, 3, 4, 5, 6, 7, 9>{});
  add_engines<5, 9>(list, "UnrealEditor.exe", upto<10>{});
  add_engines<6, 0>(list, "UnrealEditor.exe", upto<10>{});
  add_engines<6, 1>(list, "UnrealEditor.exe", upto<10>{});
  // Among interpreters reporting the same version, choose_python keeps the earlier record, so
  // position here can decide.
  add_pythons<3, 8>(list, upto<19>{});
  add_pythons<3, 9>(list, upto<19>{});
  add_pythons<3, 10>(list, upto<13>{});
  add_pythons<3, 11>(list, upto<19>{});
  return list;
}

}  // namespace software_detect
