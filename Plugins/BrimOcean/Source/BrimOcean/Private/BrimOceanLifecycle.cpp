// The actor's engine overrides. Until the tick, the editor hooks and the
// teardown have their steps, each forwards to the actor's base.
#include "BrimOcean.h"

void ABrimOcean::BeginDestroy()
{
	AActor::BeginDestroy();
}

#if WITH_EDITOR
void ABrimOcean::PostEditChangeProperty(FPropertyChangedEvent& PropertyChangedEvent)
{
	AActor::PostEditChangeProperty(PropertyChangedEvent);
}
#endif

void ABrimOcean::EndPlay(EEndPlayReason EndPlayReason)
{
	AActor::EndPlay(EndPlayReason);
}

void ABrimOcean::Tick(float DeltaSeconds)
{
	AActor::Tick(DeltaSeconds);
}

void ABrimOcean::PostRegisterAllComponents()
{
	AActor::PostRegisterAllComponents();
}

void ABrimOcean::OnConstruction(const FTransform& Transform)
{
	AActor::OnConstruction(Transform);
}
