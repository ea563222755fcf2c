// The editor operations the ocean tool and scripted ocean creation share:
// the startup content copied on first use, material checks and batched
// parameter edits, and failing the running automation test.
#include "BrimOcean.h"

#include "AssetRegistry/AssetRegistryModule.h"
#include "Dom/JsonObject.h"
#include "HAL/FileManager.h"
#include "Interfaces/IPluginManager.h"
#include "Misc/AutomationTest.h"
#include "Misc/EngineVersion.h"
#include "Misc/FileHelper.h"
#include "Serialization/JsonSerializer.h"

#include <cctype>

namespace
{
// Differences up to this size count as unchanged, so float rounding alone does not cause an edit.
constexpr float ParameterTolerance = 1e-6f;

// Compares byte by byte after lowering ASCII case. A text shorter than the prefix fails at once,
// which also keeps the loop within both strings; an empty prefix matches everything.
bool StartsWithIgnoringCase(const FString& Text, const FString& Prefix)
{
	const std::string& T = Text.Std();
	const std::string& P = Prefix.Std();
	if (T.size() < P.size())
	{
		return false;
	}
	for (size_t I = 0; I < P.size(); ++I)
	{
		// The cast to unsigned char is required, as std::tolower is undefined for negative values
		// other than EOF.
		if (std::tolower(static_cast<unsigned char>(T[I])) != std::tolower(static_cast<unsigned char>(P[I])))
		{
			return false;
		}
	}
	return true;
}

// A manifest entry must stay inside both folders it is joined to: no
// absolute path, no ".." segment.
bool StaysInsideFolder(const FString& File)
{
	if (!FPaths::IsRelative(File))
	{
		return false;
	}
	const std::string& S = File.Std();
	size_t Begin = 0;
	// Begin may equal the size after a trailing separator. substr accepts that position and yields
	// an empty last segment, and the loop then ends.
	while (Begin <= S.size())
	{
		// Both slash kinds split segments, so "a\..\b" is refused just like "a/../b". A name such
		// as "a..b" is a single segment and passes.
		const size_t End = S.find_first_of("/\\", Begin);
		const std::string Segment = S.substr(Begin, End == std::string::npos ? std::string::npos : End - Begin);
		if (Segment == "..")
		{
			return false;
		}
		if (End == std::string::npos)
		{
			break;
		}
		Begin = End + 1;
	}
	return true;
}

// One NaN or infinite channel rejects the whole colour.
bool IsFinite(const FLinearColor& C)
{
	return std::isfinite(C.R) && std::isfinite(C.G) && std::isfinite(C.B) && std::isfinite(C.A);
}
}

// Returns an empty string when the plugin is not found, which callers must test for. The folder
// itself is not checked here.
FString UBrimOceanEditorLibrary::GetStartupContentDirectory()
{
	const TSharedPtr<IPlugin> Plugin = IPluginManager::Get().FindPlugin(TEXT("BrimOcean"));
	return Plugin ? FPaths::Combine(Plugin->GetBaseDir(), TEXT("Resources/Startup")) : FString();
}

// Copies the assets listed in the manifest that the project does not have yet and returns their
// package paths. The result covers this call only: it is empty when everything is already there as
// well as after a failure that ends the call early. A problem with a single entry skips that entry
// and the rest still go through.
TArray<FString> UBrimOceanEditorLibrary::EnsureStartupContent()
{
	TArray<FString> Copied;
	const FString Dir = GetStartupContentDirectory();
	if (Dir.IsEmpty())
	{
		UE_LOG(LogTemp, Warning, TEXT("BrimOcean: startup content directory is unavailable"));
		return Copied;
	}
	const FString Manifest = FPaths::Combine(Dir, TEXT("manifest.json"));
	FString Text;
	if (!FFileHelper::LoadFileToString(Text, *Manifest))
	{
		UE_LOG(LogTemp, Warning, TEXT("BrimOcean: startup manifest not found at %s"), *Manifest);
		return Copied;
	}
	TSharedPtr<FJsonObject> Root;
	if (!FJsonSerializer::Deserialize(TJsonReaderFactory<>::Create(Text), Root) || !Root)
	{
		UE_LOG(LogTemp, Warning, TEXT("BrimOcean: could not parse %s"), *Manifest);
		return Copied;
	}
	const FEngineVersion& Version = FEngineVersion::Current();
	// The trailing dot makes the minor number match as a whole: major 1 and minor 2 give "1.2.",
	// which accepts "1.2.3" but not "1.20.0".
	const FString Prefix = FString::Printf(TEXT("%d.%d."), Version.GetMajor(), Version.GetMinor());
	FString Engine;
	if (!Root->TryGetStringField(TEXT("engine"), Engine) || !StartsWithIgnoringCase(Engine, Prefix))
	{
		// Drops the trailing dot for the message, turning "1.2." into "1.2". Engine is still empty
		// here if the manifest has no such field.
		const FString Shown = FString(Prefix.Std().substr(0, Prefix.Std().size() - 1));
		UE_LOG(LogTemp, Warning, TEXT("BrimOcean: startup content at %s was built for '%s', not a %s.x engine; not used"),
			*Dir, *Engine, *Shown);
		return Copied;
	}
	const TArray<TSharedPtr<FJsonValue>>* Assets = nullptr;
	if (!Root->TryGetArrayField(TEXT("assets"), Assets))
	{
		UE_LOG(LogTemp, Warning, TEXT("BrimOcean: %s has no 'assets' list"), *Manifest);
		return Copied;
	}
	const FString Dest = FPaths::Combine(FPaths::ProjectContentDir(), TEXT("Zarnwell"), TEXT("Ocean"));
	// The second argument creates missing parent folders too.
	IFileManager::Get().MakeDirectory(*Dest, true);

	TArray<FString> Written;
	for (const TSharedPtr<FJsonValue>& Entry : *Assets)
	{
		const TSharedPtr<FJsonObject>* Object = nullptr;
		FString File;
		// The checks run left to right, each guarding the next dereference. Entries that are not
		// objects or carry no usable file name are passed over without a message.
		if (!Entry || !Entry->TryGetObject(Object) || !*Object || !(*Object)->TryGetStringField(TEXT("file"), File) ||
			File.IsEmpty())
		{
			continue;
		}
		if (!StaysInsideFolder(File))
		{
			UE_LOG(LogTemp, Warning, TEXT("BrimOcean: startup asset path %s leaves the startup folder; skipped"), *File);
			continue;
		}
		const FString Src = FPaths::Combine(Dir, File);
		const FString Dst = FPaths::Combine(Dest, File);
		// A file already in the project is never overwritten, so edits made to it survive and
		// repeated calls are cheap.
		if (IFileManager::Get().FileExists(*Dst))
		{
			continue;
		}
		TArray<uint8> Bytes;
		if (!FFileHelper::LoadFileToArray(Bytes, *Src))
		{
			UE_LOG(LogTemp, Warning, TEXT("BrimOcean: could not read startup asset %s"), *Src);
			continue;
		}
		if (!FFileHelper::SaveArrayToFile(Bytes, *Dst))
		{
			UE_LOG(LogTemp, Warning, TEXT("BrimOcean: could not write startup asset %s"), *Dst);
			continue;
		}
		// Written holds disk paths for the registry scan, while Copied holds package paths for the
		// caller. Both grow only after a successful save.
		Written.Add(Dst);
		Copied.Add(FString::Printf(TEXT("/Game/Zarnwell/Ocean/%s"), *FPaths::GetBaseFilename(File)));
	}
	if (Written.Num() > 0)
	{
		// Files written behind the editor's back are unknown to the asset registry. The
		// synchronous, forced scan makes them available before the caller uses the returned paths.
		FAssetRegistryModule& Registry = FModuleManager::LoadModuleChecked<FAssetRegistryModule>(TEXT("AssetRegistry"));
		Registry.Get().ScanFilesSynchronous(Written, true);
	}
	return Copied;
}

// True only when an expression is connected to the input; a constant set on the input without a
// connection does not count.
bool UBrimOceanEditorLibrary::MaterialHasWorldPositionOffset(UMaterial* Material)
{
	if (!Material)
	{
		return false;
	}
	const FExpressionInput* Input = Material->GetExpressionInputForProperty(MP_WorldPositionOffset);
	return Input && Input->Expression;
}

// Works in two phases: first collect the values that really differ, then apply them as one edit.
// Returns true only if something was changed, so a null instance, unusable values and values
// already in place all give false and leave the package clean.
bool UBrimOceanEditorLibrary::SetMaterialParameters(
	UMaterialInstanceConstant* Instance, const TMap<FName, float>& Scalars, const TMap<FName, FLinearColor>& Vectors)
{
	if (!Instance)
	{
		return false;
	}
	TArray<std::pair<FName, float>> ChangedScalars;
	for (const auto& [Name, Value] : Scalars)
	{
		// Non-finite values are skipped rather than failing the batch. They must not reach the
		// comparison below, where NaN would compare as no difference.
		if (!std::isfinite(Value))
		{
			continue;
		}
		float Current = 0.0f;
		const FMaterialParameterInfo Info(Name, EMaterialParameterAssociation::GlobalParameter, -1);
		// The false argument asks for the effective value, inherited ones included, so a value
		// equal to the parent's creates no override. A parameter that cannot be read counts as
		// changed.
		if (!Instance->GetScalarParameterValue(Info, Current, false) || FMath::Abs(Current - Value) > ParameterTolerance)
		{
			ChangedScalars.Add({Name, Value});
		}
	}
	TArray<std::pair<FName, FLinearColor>> ChangedVectors;
	for (const auto& [Name, Value] : Vectors)
	{
		if (!IsFinite(Value))
		{
			continue;
		}
		FLinearColor Current;
		const FMaterialParameterInfo Info(Name, EMaterialParameterAssociation::GlobalParameter, -1);
		if (!Instance->GetVectorParameterValue(Info, Current, false) || FMath::Abs(Current.R - Value.R) > ParameterTolerance ||
			FMath::Abs(Current.G - Value.G) > ParameterTolerance || FMath::Abs(Current.B - Value.B) > ParameterTolerance ||
			FMath::Abs(Current.A - Value.A) > ParameterTolerance)
		{
			ChangedVectors.Add({Name, Value});
		}
	}
	// Leaving before Modify keeps a call without effect out of the undo history.
	if (ChangedScalars.Num() == 0 && ChangedVectors.Num() == 0)
	{
		return false;
	}
	// Modify must come before the first write, so that undo records the old values. The
	// PreEditChange and PostEditChange pair encloses the whole batch, so the instance is refreshed
	// once and not once per parameter.
	Instance->Modify(true);
	Instance->PreEditChange(nullptr);
	for (const auto& [Name, Value] : ChangedScalars)
	{
		Instance->SetScalarParameterValueEditorOnly(
			FMaterialParameterInfo(Name, EMaterialParameterAssociation::GlobalParameter, -1), Value);
	}
	for (const auto& [Name, Value] : ChangedVectors)
	{
		Instance->SetVectorParameterValueEditorOnly(
			FMaterialParameterInfo(Name, EMaterialParameterAssociation::GlobalParameter, -1), Value);
	}
	Instance->PostEditChange();
	Instance->MarkPackageDirty();
	return true;
}

// Does nothing when no automation test is running, so scripts may call it at any time.
void UBrimOceanEditorLibrary::FailCurrentAutomationTest(const FString& Message)
{
	if (FAutomationTestBase* Test = FAutomationTestFramework::Get().GetCurrentTest())
	{
		Test->AddError(Message, 0);
	}
}
