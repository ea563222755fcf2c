// Binding of the simulation targets and the fixed parameters to the ocean's
// dynamic material instance and to the two underwater post-process materials.
#include "BrimOcean.h"

#include "BrimOceanSimulation.h"

namespace
{
constexpr const TCHAR* UnderwaterDefaultPath =
	TEXT("/Game/Zarnwell/Ocean/PP_BrimOcean_Underwater.PP_BrimOcean_Underwater");
constexpr const TCHAR* UnderwaterOverlayDefaultPath =
	TEXT("/Game/Zarnwell/Ocean/PP_BrimOcean_UnderwaterOverlay.PP_BrimOcean_UnderwaterOverlay");
constexpr int32 DispKind = 0;
constexpr int32 DerivKind = 2;

// Binds the target of one kind and cascade when that entry exists; an array
// shorter than twelve (a refresh before construction) binds what it has.
void BindTarget(UMaterialInstanceDynamic* Instance, const TArray<UTextureRenderTarget2D*>& Targets, int32 Cascade,
	int32 Kind)
{
	// Targets are laid out cascade by cascade: with four per cascade, kind 2 of cascade 2 is at
	// index 10.
	const int32 Index = BrimOceanTargetsPerCascade * Cascade + Kind;
	if (Targets.IsValidIndex(Index) && Targets[Index])
	{
		Instance->SetTextureParameterValue(FName(FString::Printf(TEXT("%s%d"), BrimOceanTargetKinds[Kind], Cascade)),
			Targets[Index]);
	}
}
}

// Can be called repeatedly: it reuses a matching instance and rebinds every input. Without an
// ocean material or mesh it changes nothing, the underwater materials included.
void ABrimOcean::ApplyMaterial()
{
	if (!OceanMaterial || !OceanMesh)
	{
		return;
	}
	UMaterial* Base = OceanMaterial->GetBaseMaterial();
	// The base is compared as well because the assigned material may itself be an instance whose
	// parent was changed, which the Parent test cannot see.
	if (!MaterialInstance || MaterialInstance->Parent != OceanMaterial || Base != AppliedBaseMaterial)
	{
		MaterialInstance = UMaterialInstanceDynamic::Create(OceanMaterial, this);
		AppliedBaseMaterial = Base;
	}
	for (int32 C = 0; C < 3; ++C)
	{
		for (int32 Kind = 0; Kind < BrimOceanTargetsPerCascade; ++Kind)
		{
			BindTarget(MaterialInstance, Targets, C, Kind);
		}
		// Until a patch size above zero has been computed, the configured cascade size stands in,
		// so the material never receives zero.
		const float Patch = CascadePatchSize[C] > 0.0f ? CascadePatchSize[C]
			: static_cast<float>(C == 0 ? CascadeSizes.X : (C == 1 ? CascadeSizes.Y : CascadeSizes.Z));
		MaterialInstance->SetScalarParameterValue(FName(FString::Printf(TEXT("Cascade%d"), C)), Patch);
	}
	MaterialInstance->SetScalarParameterValue(TEXT("SimDriven"), 1.0f);
	if (ShoreMap)
	{
		MaterialInstance->SetTextureParameterValue(TEXT("ShoreMap"), ShoreMap);
	}
	if (OceanMesh->GetMaterial(0) != MaterialInstance)
	{
		OceanMesh->SetMaterial(0, MaterialInstance);
	}
	if (UnderwaterVolume)
	{
		// The list is rebuilt on each call. Without clearing it, every refresh would add both
		// materials again.
		UnderwaterVolume->Settings.WeightedBlendables.Array.clear();
		ApplyUnderwaterMaterial(UnderwaterMaterial, UnderwaterInstance, UnderwaterDefaultPath);
		ApplyUnderwaterMaterial(UnderwaterOverlayMaterial, UnderwaterOverlayInstance, UnderwaterOverlayDefaultPath);
	}
}

// Material and Instance are references to the actor's own fields, so a loaded default stays
// assigned. The caller must have checked UnderwaterVolume, which is used here without a test.
void ABrimOcean::ApplyUnderwaterMaterial(
	UMaterialInterface*& Material, UMaterialInstanceDynamic*& Instance, const TCHAR* DefaultPath)
{
	if (!Material)
	{
		// The flags keep a missing default asset silent. Material then stays null and the next
		// call tries again.
		Material = LoadObject<UMaterialInterface>(nullptr, DefaultPath, nullptr, LOAD_NoWarn | LOAD_Quiet);
	}
	if (Material)
	{
		if (!Instance || Instance->Parent != Material)
		{
			Instance = UMaterialInstanceDynamic::Create(Material, this);
		}
	}
	else
	{
		// Drops an instance left from an earlier material, so that it is not added to the volume
		// below.
		Instance = nullptr;
	}
	if (!Instance)
	{
		return;
	}
	for (int32 C = 0; C < 3; ++C)
	{
		BindTarget(Instance, Targets, C, DispKind);
		BindTarget(Instance, Targets, C, DerivKind);
	}
	UnderwaterVolume->Settings.WeightedBlendables.Array.Add(FWeightedBlendable{1.0f, Instance});
}
