// Bodies of the file, JSON, version, automation and asset-registry stand-ins.
#include <standin_files.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {
// The function-local static is built on first use, so code that runs during static initialisation
// can reach it. The string is empty until the setter below is called and again after
// StandIn_reset_files.
std::string& project_content_dir() {
  static std::string dir;
  return dir;
}
// One shared object behind both FEngineVersion::Current and the version setter, so a reference
// taken from Current shows later changes too.
FEngineVersion& engine_version() {
  static FEngineVersion v;
  return v;
}
}  // namespace

void StandIn_set_project_content_dir(const FString& Dir) { project_content_dir() = Dir.Std(); }
FString FPaths::ProjectContentDir() { return FString(project_content_dir()); }
FString FPaths::GetBaseFilename(const FString& Path) {
  std::string s = Path.Std();
  // The folder part is cut before the dot is searched for, otherwise a dot in a folder name would
  // be taken for the extension. Only the last extension goes: "a.b/c.tar.gz" gives "c.tar", and
  // "a.b/c" gives "c".
  const size_t slash = s.find_last_of("/\\");
  if (slash != std::string::npos) s = s.substr(slash + 1);
  const size_t dot = s.find_last_of('.');
  if (dot != std::string::npos) s = s.substr(0, dot);
  return FString(s);
}
bool FPaths::IsRelative(const FString& Path) {
  const std::string& s = Path.Std();
  // An empty path counts as relative, and this test also guards the s[0] reads below.
  if (s.empty()) return true;
  if (s[0] == '/' || s[0] == '\\') return false;
  // A drive prefix is enough to make a path absolute, so "C:x" is not relative here although no
  // slash follows the colon. The cast matters because std::isalpha is undefined for negative char
  // values.
  return !(s.size() >= 2 && std::isalpha(static_cast<unsigned char>(s[0])) && s[1] == ':');
}

// The bytes are taken as they are: binary mode keeps line endings unchanged. When the file can't
// be opened, Result keeps its former content.
bool FFileHelper::LoadFileToString(FString& Result, const TCHAR* Filename) {
  std::ifstream in(Filename, std::ios::binary);
  if (!in) return false;
  Result = FString(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
  return true;
}
bool FFileHelper::LoadFileToArray(TArray<uint8>& Result, const TCHAR* Filename) {
  std::ifstream in(Filename, std::ios::binary);
  if (!in) return false;
  Result.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}
bool FFileHelper::SaveArrayToFile(const TArray<uint8>& Array, const TCHAR* Filename) {
  // As the engine's file writer does, the folders on the way are made.
  std::error_code ec;
  const std::filesystem::path parent = std::filesystem::path(Filename).parent_path();
  // Errors from making folders are not reported here; a folder that is still absent makes the open
  // below fail, and that returns false. A bare file name has an empty parent and skips this step.
  if (!parent.empty()) std::filesystem::create_directories(parent, ec);
  std::ofstream out(Filename, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(reinterpret_cast<const char*>(Array.data()), static_cast<std::streamsize>(Array.size()));
  return static_cast<bool>(out);
}
IFileManager& IFileManager::Get() {
  static IFileManager m;
  return m;
}
bool IFileManager::MakeDirectory(const TCHAR* Path, bool Tree) {
  std::error_code ec;
  // create_directories returns false when the folder already exists, so the is_directory test
  // turns that case into success. The error_code overloads report failures without throwing.
  if (Tree) return std::filesystem::create_directories(Path, ec) || std::filesystem::is_directory(Path, ec);
  return std::filesystem::create_directory(Path, ec) || std::filesystem::is_directory(Path, ec);
}
bool IFileManager::FileExists(const TCHAR* Filename) {
  std::error_code ec;
  return std::filesystem::is_regular_file(Filename, ec);
}

// ---- JSON: a small recursive-descent reader --------------------------------------
namespace {
struct JsonParser {
  // Held by reference: the text must outlive the parser. Methods advance i past what they accept,
  // and after a failure i may rest in the middle of a token, so the whole parse is given up and
  // nothing is retried.
  const std::string& s;
  size_t i = 0;
  void skip() {
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  }
  bool literal(const char* word) {
    const size_t n = std::strlen(word);
    // compare clamps to the characters left, so a cut-off "tru" simply differs from "true" and i
    // stays put for the next attempt.
    if (s.compare(i, n, word) != 0) return false;
    i += n;
    return true;
  }
  // Reads a quoted string from the opening quote to just past the closing one, appending the
  // decoded bytes to out. Text that ends before the closing quote fails.
  bool string(std::string& out) {
    if (i >= s.size() || s[i] != '"') return false;
    ++i;
    while (i < s.size() && s[i] != '"') {
      char c = s[i++];
      if (c == '\\') {
        if (i >= s.size()) return false;
        const char e = s[i++];
        switch (e) {
          case 'n': c = '\n'; break;
          case 't': c = '\t'; break;
          case 'r': c = '\r'; break;
          case 'b': c = '\b'; break;
          case 'f': c = '\f'; break;
          case 'u': {
            if (i + 4 > s.size()) return false;
            // The code point is written as UTF-8 in one, two or three bytes: 00e9 becomes C3 A9,
            // and 20ac becomes E2 82 AC. Each branch ends in continue, which goes back to the
            // while loop and skips the append of c at its end.
            const unsigned code = static_cast<unsigned>(std::stoul(s.substr(i, 4), nullptr, 16));
            i += 4;
            if (code < 0x80) { out += static_cast<char>(code); continue; }
            if (code < 0x800) {
              out += static_cast<char>(0xC0 | (code >> 6));
              out += static_cast<char>(0x80 | (code & 0x3F));
              continue;
            }
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
            continue;
          }
          // An escaped quote, backslash or slash stands for itself, and so does a character with
          // no case above.
          default: c = e;
        }
      }
      out += c;
    }
    if (i >= s.size()) return false;
    ++i;
    return true;
  }
  // Parses one value of whatever kind starts at i, calling itself for members and elements. Null
  // means failure and is passed up through each level; a JSON null is instead a real value of type
  // EJson::Null.
  TSharedPtr<FJsonValue> value(int depth) {
    // Bounds the recursion so that deep nesting can't exhaust the stack. The outermost value has
    // depth 0, so 65 levels pass and the 66th fails.
    if (depth > 64) return nullptr;
    skip();
    if (i >= s.size()) return nullptr;
    auto v = std::make_shared<FJsonValue>();
    const char c = s[i];
    if (c == '{') {
      ++i;
      v->Type = EJson::Object;
      v->Object = std::make_shared<FJsonObject>();
      skip();
      // The empty object is handled before the loop because the loop demands a key. For the same
      // reason a trailing comma, as in {"a":1,}, is refused.
      if (i < s.size() && s[i] == '}') { ++i; return v; }
      for (;;) {
        skip();
        std::string key;
        if (!string(key)) return nullptr;
        skip();
        if (i >= s.size() || s[i] != ':') return nullptr;
        ++i;
        auto item = value(depth + 1);
        if (!item) return nullptr;
        // A repeated key overwrites the earlier entry, so the last one counts.
        v->Object->Values[key] = item;
        skip();
        if (i < s.size() && s[i] == ',') { ++i; continue; }
        if (i < s.size() && s[i] == '}') { ++i; return v; }
        return nullptr;
      }
    }
    if (c == '[') {
      ++i;
      v->Type = EJson::Array;
      skip();
      if (i < s.size() && s[i] == ']') { ++i; return v; }
      for (;;) {
        auto item = value(depth + 1);
        if (!item) return nullptr;
        v->Array.Add(item);
        skip();
        if (i < s.size() && s[i] == ',') { ++i; continue; }
        if (i < s.size() && s[i] == ']') { ++i; return v; }
        return nullptr;
      }
    }
    if (c == '"') {
      std::string text;
      if (!string(text)) return nullptr;
      v->Type = EJson::String;
      v->String = FString(text);
      return v;
    }
    if (literal("true")) { v->Type = EJson::Boolean; v->Boolean = true; return v; }
    if (literal("false")) { v->Type = EJson::Boolean; return v; }
    if (literal("null")) { v->Type = EJson::Null; return v; }
    char* end = nullptr;
    v->Number = std::strtod(s.c_str() + i, &end);
    // No characters consumed means that no number starts here. This is also where stray characters
    // end up, such as the ] after a trailing comma in an array.
    if (end == s.c_str() + i) return nullptr;
    i = static_cast<size_t>(end - s.c_str());
    v->Type = EJson::Number;
    return v;
  }
};
}  // namespace

bool FJsonObject::TryGetStringField(const FString& Key, FString& Out) const {
  auto it = Values.find(Key.Std());
  // The type must match exactly: a number or null under this key is refused, not converted, and
  // Out stays unchanged.
  if (it == Values.end() || it->second->Type != EJson::String) return false;
  Out = it->second->String;
  return true;
}
bool FJsonObject::TryGetArrayField(const FString& Key, const TArray<TSharedPtr<FJsonValue>>*& Out) const {
  auto it = Values.find(Key.Std());
  if (it == Values.end() || it->second->Type != EJson::Array) return false;
  // Out points into the stored value and is no copy, so it's valid only while that value lives.
  Out = &it->second->Array;
  return true;
}
bool FJsonSerializer::Deserialize(const TSharedPtr<TJsonReader<>>& Reader, TSharedPtr<FJsonObject>& Out) {
  if (!Reader) return false;
  JsonParser p{Reader->Text.Std()};
  auto v = p.value(0);
  if (!v) return false;
  p.skip();
  // Anything but whitespace after the value fails the whole text, so "{} x" is refused. Out is not
  // touched on failure.
  if (p.i != p.s.size()) return false;
  // A valid text whose top level isn't an object, such as [1], returns true with Out null. Callers
  // need to check both.
  Out = v->Type == EJson::Object ? v->Object : nullptr;
  return true;
}

// ---- version, automation, registry ----------------------------------------------
const FEngineVersion& FEngineVersion::Current() { return engine_version(); }
void StandIn_set_engine_version(uint16 Major, uint16 Minor) {
  engine_version().Major = Major;
  engine_version().Minor = Minor;
}
void FAutomationTestBase::AddError(const FString& Message, int32 StackOffset) {
  Errors.emplace_back(Message.Std(), StackOffset);
}
FAutomationTestFramework& FAutomationTestFramework::Get() {
  static FAutomationTestFramework f;
  return f;
}
// Nothing is scanned: the call is only logged, with its file names and the rescan flag, for later
// inspection.
void IAssetRegistry::ScanFilesSynchronous(const TArray<FString>& Files, bool bForceRescan) {
  std::vector<std::string> names;
  for (const FString& f : Files) names.push_back(f.Std());
  StandIn_scans.emplace_back(std::move(names), bForceRescan);
}
std::vector<std::string>& FModuleManager::StandIn_loaded_modules() {
  static std::vector<std::string> v;
  return v;
}
FAssetRegistryModule& StandIn_asset_registry() {
  static FAssetRegistryModule m;
  return m;
}
// Logs the requested name and then returns the one shared registry module, whatever the name is.
// Repeated loads are logged again.
template <>
FAssetRegistryModule& FModuleManager::LoadModuleChecked<FAssetRegistryModule>(const FName& Name) {
  StandIn_loaded_modules().push_back(Name.ToString().Std());
  return StandIn_asset_registry();
}
void StandIn_reset_files() {
  project_content_dir().clear();
  engine_version() = FEngineVersion();
  FAutomationTestFramework::Get().Current = nullptr;
  StandIn_asset_registry().Registry.StandIn_scans.clear();
  FModuleManager::StandIn_loaded_modules().clear();
}
