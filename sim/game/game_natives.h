#pragma once
// The native code of the game's and the engine's reflected functions. Each reads and writes the
// fields its function is documented to and answers from the running world (GameWorld::current());
// the game loop, physics and the game's own destruction build on these same functions, so that
// whatever ProcessEvent runs is what the world really does.
//
// DamagePart and DestroyAllWithEffect are reached through the code image's thunks, BreakApart
// through the image's entry; the world registers these three with its image.

#include "sim/engine/reflection.h"
#include "sim/game/game_places.h"

#include <cstddef>
#include <cstdint>

namespace sim::game::natives {

using engine::Object;

// DamagePart's parameter block as the layout declares it; the game's own hits build one too.
struct DamagePartParams {
  float damage;
  HitResultData hitResult;
  bool returnValue;
};
static_assert(offsetof(DamagePartParams, hitResult) == 8 && offsetof(DamagePartParams, returnValue) == 144);

// yVoxelBuilding
void damagePart(Object* building, void* params);
void destroyAllWithEffect(Object* building, void* params);
void setup(Object* building, void* params);
void breakApart(void* building, std::uint32_t mask);

// GameplayStatics (called on the class default object)
void makeHitResult(Object* self, void* params);
void spawnEmitterAtLocation(Object* self, void* params);
void beginDeferredActorSpawnFromClass(Object* self, void* params);
void finishSpawningActor(Object* self, void* params);
void getPlayerCameraManager(Object* self, void* params);
void getTimeSeconds(Object* self, void* params);

// KismetSystemLibrary (called on the class default object)
void getComponentBounds(Object* self, void* params);
void isStandalone(Object* self, void* params);
void isServer(Object* self, void* params);

// Components
void setColorParameter(Object* component, void* params);
void setStaticMesh(Object* component, void* params);
void setMaterial(Object* component, void* params);
void setCollisionProfileName(Object* component, void* params);
void setCollisionResponseToChannel(Object* component, void* params);
void setSimulatePhysics(Object* component, void* params);
void addImpulse(Object* component, void* params);
void addAngularImpulseInDegrees(Object* component, void* params);
void setCollisionEnabled(Object* component, void* params);
void setMobility(Object* component, void* params);
void setVisibility(Object* component, void* params);
void getComponentToWorld(Object* component, void* params);

// Actors
void setLifeSpan(Object* actor, void* params);
void destroyActor(Object* actor, void* params);

// PlayerCameraManager
void getCameraLocation(Object* manager, void* params);
void getCameraRotation(Object* manager, void* params);
void getFovAngle(Object* manager, void* params);

} // namespace sim::game::natives
