// Files, JSON, the engine version, the automation framework and the asset
// registry, as far as the ocean plugin's editor library calls them. Files
// are real files; the rest are recorders tests prime and read.
#pragma once

#include "standin_engine.h"

struct FFileHelper {
  static bool LoadFileToString(FString& Result, const TCHAR* Filename);
  static bool LoadFileToArray(TArray<uint8>& Result, const TCHAR* Filename);
  static bool SaveArrayToFile(const TArray<uint8>& Array, const TCHAR* Filename);
};
class IFileManager {
public:
  static IFileManager& Get();
  bool MakeDirectory(const TCHAR* Path, bool Tree = false);
  bool FileExists(const TCHAR* Filename);
};

// The project's content folder (tests point it at a temporary folder).
void StandIn_set_project_content_dir(const FString& Dir);

// ---- JSON ----------------------------------------------------------------------
class FJsonObject;
enum class EJson : uint8 { None, Null, String, Number, Boolean, Array, Object };
class FJsonValue {
public:
  EJson Type = EJson::None;
  FString String;
  double Number = 0;
  bool Boolean = false;
  TArray<TSharedPtr<FJsonValue>> Array;
  TSharedPtr<FJsonObject> Object;
  bool TryGetObject(const TSharedPtr<FJsonObject>*& Out) const {
    if (Type != EJson::Object) return false;
    Out = &Object;
    return true;
  }
};
class FJsonObject {
public:
  bool TryGetStringField(const FString& Key, FString& Out) const;
  bool TryGetArrayField(const FString& Key, const TArray<TSharedPtr<FJsonValue>>*& Out) const;
  std::map<std::string, TSharedPtr<FJsonValue>> Values;
};
template <typename CharType = TCHAR>
class TJsonReader {
public:
  explicit TJsonReader(FString Text) : Text(std::move(Text)) {}
  FString Text;
};
template <typename CharType = TCHAR>
struct TJsonReaderFactory {
  static TSharedPtr<TJsonReader<CharType>> Create(const FString& Text) {
    return std::make_shared<TJsonReader<CharType>>(Text);
  }
};
struct FJsonSerializer {
  // Parses one JSON value; Out holds it when it is an object.
  static bool Deserialize(const TSharedPtr<TJsonReader<>>& Reader, TSharedPtr<FJsonObject>& Out);
};

// ---- engine version ------------------------------------------------------------
class FEngineVersion {
public:
  static const FEngineVersion& Current();
  uint16 GetMajor() const { return Major; }
  uint16 GetMinor() const { return Minor; }
  uint16 Major = 5, Minor = 6;
};
void StandIn_set_engine_version(uint16 Major, uint16 Minor);

// ---- automation ---------------------------------------------------------------------
class FAutomationTestBase {
public:
  void AddError(const FString& Message, int32 StackOffset = 0);
  std::vector<std::pair<std::string, int32>> Errors;
};
class FAutomationTestFramework {
public:
  static FAutomationTestFramework& Get();
  FAutomationTestBase* GetCurrentTest() const { return Current; }
  FAutomationTestBase* Current = nullptr;
};

// ---- asset registry -----------------------------------------------------------------
class IAssetRegistry {
public:
  void ScanFilesSynchronous(const TArray<FString>& Files, bool bForceRescan = false);
  // Each scan: the files and the rescan flag.
  std::vector<std::pair<std::vector<std::string>, bool>> StandIn_scans;
};
class FAssetRegistryModule : public IModuleInterface {
public:
  IAssetRegistry& Get() { return Registry; }
  IAssetRegistry Registry;
};
class FModuleManager {
public:
  template <typename T>
  static T& LoadModuleChecked(const FName& Name);
  static std::vector<std::string>& StandIn_loaded_modules();
};
template <>
FAssetRegistryModule& FModuleManager::LoadModuleChecked<FAssetRegistryModule>(const FName& Name);
FAssetRegistryModule& StandIn_asset_registry();
void StandIn_reset_files();
