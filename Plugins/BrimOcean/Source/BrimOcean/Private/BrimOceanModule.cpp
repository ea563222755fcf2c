// The plugin module: maps the ocean's shader folder and mounts the prepared
// derived data of the startup content.
#include "DerivedDataCacheInterface.h"
#include "HAL/IConsoleManager.h"
#include "Interfaces/IPluginManager.h"
#include "Misc/Paths.h"
#include "Modules/ModuleManager.h"
#include "ShaderCore.h"

// Does its work once at startup. The derived data is optional and skipped quietly, while a missing
// shader folder is logged as an error, because the plugin's shaders are included through the
// mapped path.
class FBrimOceanModule : public IModuleInterface
{
public:
	virtual void StartupModule() override
	{
		const TSharedPtr<IPlugin> Plugin = IPluginManager::Get().FindPlugin(TEXT("BrimOcean"));
		FString ShaderDir;
		if (Plugin)
		{
			const FString Pak = FPaths::ConvertRelativePathToFull(Plugin->GetBaseDir() / TEXT("Resources/Startup/Ocean.ddp"));
			if (FPaths::FileExists(Pak))
			{
				// Called for its side effect: the cache is brought up before its mount command is
				// looked up.
				GetDerivedDataCacheRef();
				IConsoleObject* Object = IConsoleManager::Get().FindConsoleObject(TEXT("DDC.MountPak"));
				// The console object may be absent or not a command; the mount is skipped in both
				// cases.
				if (IConsoleCommand* Command = Object ? Object->AsCommand() : nullptr)
				{
					TArray<FString> Args;
					Args.Add(Pak);
					Command->Execute(Args, nullptr, *GLog);
				}
			}
			ShaderDir = Plugin->GetBaseDir() / TEXT("Shaders");
		}
		// ShaderDir is still empty if the plugin was not found, so that case reaches the error
		// too.
		if (!ShaderDir.IsEmpty() && FPaths::DirectoryExists(ShaderDir))
		{
			AddShaderSourceDirectoryMapping(TEXT("/Plugin/BrimOcean"), ShaderDir);
		}
		else
		{
			UE_LOG(LogTemp, Error, TEXT("BrimOcean: shader folder not found: %s"), *ShaderDir);
		}
	}
};

IMPLEMENT_MODULE(FBrimOceanModule, BrimOcean)
