/*
 * Builds and runs the one live game world. create() claims the process-wide current slot, takes or
 * installs a code image, declares the analysed layout's structs and classes with the engine and
 * resolves the classes and field offsets that all later reads and writes go through. It then
 * registers the image's natives and builds the helpers, default objects, tables, level assets and
 * camera. Spawning constructs actors and components under the level and writes their state
 * straight into object memory; arrays written into objects are backed by byte vectors held in
 * arrays_. The delete listener sends each engine deletion to forget(), and the destructor unwinds
 * the setup and moves the declarations aside through retire().
 */
#include "sim/game/game_world.h"

#include "sim/engine/hooks.h"
#include "sim/game/collision.h"
#include "sim/game/game_executable.h"
#include "sim/game/game_natives.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <utility>

namespace sim::game {

namespace {

// The live world. create() succeeds only while this is null, and the destructor resets it only if
// it still points at that world.
std::atomic<GameWorld*> g_current{nullptr};

// whyNot is optional; with null the reason is dropped.
void setReason(std::string* whyNot, std::string text) {
  if (whyNot != nullptr)
    *whyNot = std::move(text);
}

// A missing class or property gives a default Field, which callers test with usable() before
// touching memory. For a bitfield bool the offset already includes the byte holding the bit and
// the mask selects it; other properties get mask 0.
Field fieldOf(const Class* type, std::string_view name) {
  const engine::Property* p = type != nullptr ? type->findProperty(name) : nullptr;
  if (p == nullptr)
    return {};
  if (p->isBool())
    return {p->offset + p->byteOffset, p->fieldMask};
  return {p->offset, 0};
}

// The copy is clamped to room bytes, so a row struct larger than the place cannot run past it: a
// 160-byte row with room 144 copies 144. With no struct or no row nothing is written.
void writeRowCopy(Object* object, std::int32_t at, std::int32_t room, const engine::Struct* rowStruct,
                  const std::uint8_t* row) {
  if (rowStruct == nullptr || row == nullptr)
    return;
  std::memcpy(bytesAt(object, at), row, static_cast<std::size_t>(std::min(rowStruct->propertiesSize, room)));
}

} // namespace

// Routes each engine deletion to forget(), so the world's lists, tables and timers drop the
// object; array shutdown needs no work here.
class GameWorld::Listener : public engine::DeleteListener {
public:
  explicit Listener(GameWorld& world) : world_(world) {}
  void NotifyUObjectDeleted(const Object* object, std::int32_t) override { world_.forget(object); }
  void OnUObjectArrayShutdown() override {}

private:
  GameWorld& world_;
};

// Null when no world lives; the natives answer from this.
GameWorld* GameWorld::current() { return g_current.load(std::memory_order_acquire); }

std::unique_ptr<GameWorld> GameWorld::create(Options options, std::string* whyNot) {
  std::unique_ptr<GameWorld> w(new GameWorld);
  GameWorld* expected = nullptr;
  // Checks and claims the slot in one step. On any later failure the unique_ptr destroys the
  // half-built world, and its destructor gives the slot back because it still points at it.
  if (!g_current.compare_exchange_strong(expected, w.get())) {
    setReason(whyNot, "another game world lives");
    return nullptr;
  }
  // With no image given, the world owns one and installs it as the game image; the destructor
  // uninstalls only that one.
  if (options.image != nullptr) {
    w->image_ = options.image;
  } else {
    w->ownedImage_ = std::make_unique<CodeImage>();
    w->image_ = w->ownedImage_.get();
    installGameImage(w->image_);
  }
  // The layout is this world's own copy. The variant and the caller's alterLayout edit it before
  // anything is declared, so their changes shape every declared class.
  w->layout_ = analysedLayout(*w->image_);
  if (!applyVariant(w->layout_, options.variant)) {
    setReason(whyNot, std::string("the layout has no entry for the variant ") + layoutVariantName(options.variant));
    return nullptr;
  }
  if (options.alterLayout)
    options.alterLayout(w->layout_);
  // declare() must come first: resolve() finds classes only among declared_.
  if (!w->declare(whyNot))
    return nullptr;
  w->resolve();

  // The three image-reached natives are registered once the layout is declared and resolved.
  w->image_->setNativeImplementation(NativeFunction::DamagePart, reinterpret_cast<const void*>(&natives::damagePart));
  w->image_->setNativeImplementation(NativeFunction::DestroyAllWithEffect,
                                     reinterpret_cast<const void*>(&natives::destroyAllWithEffect));
  w->image_->setBreakApartImplementation(&natives::breakApart);
  w->random_.reseed(options.seed);
  // Physics and destruction exist before the listener is added, since forget() calls into both
  // without a null check.
  w->physics_ = std::make_unique<Physics>(*w);
  w->destruction_ = std::make_unique<GameDestruction>(*w);
  w->listener_ = std::make_unique<Listener>(*w);
  engine::addDeleteListener(w->listener_.get());

  // Default objects are made for declared classes only; structs are skipped by asClass.
  for (Object* o : w->declared_)
    if (Class* c = engine::asClass(o))
      engine::createDefaultObject(c);
  w->tables_ = std::make_unique<DataTables>(
      w->classes_.dataTable, DataTables::RowStructs{w->rowStruct("yBuildingParam"), w->rowStruct("yStDestructionParam"),
                                                    w->rowStruct("yStDestructionCommonParam")});
  // The level is the outer of every actor and of components spawned without an owner; with no
  // Level class, spawnActor and the camera spawn below return null.
  if (w->classes_.level != nullptr)
    w->level_ = engine::constructObject(w->classes_.level, engine::findOrCreatePackage("/Game/Maps/Town"),
                                        "PersistentLevel");
  if (w->classes_.particleSystem != nullptr)
    w->partEffect_ = engine::constructObject(w->classes_.particleSystem,
                                             engine::findOrCreatePackage("/Game/Effects/P_PartDestruction"),
                                             "P_PartDestruction", engine::RF_Public | engine::RF_Standalone);
  if (w->classes_.staticMesh != nullptr) {
    w->chunkMesh_ = engine::constructObject(w->classes_.staticMesh, engine::findOrCreatePackage("/Game/Meshes/SM_VoxelChunk"),
                                            "SM_VoxelChunk", engine::RF_Public | engine::RF_Standalone);
    // giveChunkMesh scales each chunk by its box extent over this same half size.
    if (w->chunkMesh_ != nullptr)
      writeAt(w->chunkMesh_, places::kMeshExtent, Vec3{kChunkMeshExtent, kChunkMeshExtent, kChunkMeshExtent});
  }
  if (w->classes_.material != nullptr)
    w->chunkMaterial_ = engine::constructObject(w->classes_.material, engine::findOrCreatePackage("/Game/Materials/M_Concrete"),
                                                "M_Concrete", engine::RF_Public | engine::RF_Standalone);
  // The camera needs the level, so it is spawned last. Its starting view sits 3000 units along -Y
  // and 500 up, with yaw 90 and a 90-degree field of view.
  w->cameraManager_ = w->spawnActor(w->classes_.playerCameraManager, "PlayerCameraManager");
  w->setCamera({0, -3000, 500}, {0, 90, 0}, 90);
  return w;
}

// Teardown mirrors create(): owned assets and materials first, then tables, the listener, the
// declarations, the image and finally the slot.
GameWorld::~GameWorld() {
  if (level_ != nullptr)
    engine::destroyObject(level_);
  for (Object* asset : {partEffect_, chunkMesh_, chunkMaterial_})
    if (asset != nullptr)
      engine::destroyObject(asset);
  // std::exchange empties the map before the loop, so a forget() run by a destroy cannot erase
  // entries from the map being walked.
  for (auto& [colour, material] : std::exchange(partMaterials_, {}))
    engine::destroyObject(material);
  tables_.reset();
  // From here on, deletions no longer reach forget().
  if (listener_ != nullptr)
    engine::removeDeleteListener(listener_.get());
  retire();
  if (ownedImage_ != nullptr && installedGameImage() == ownedImage_.get())
    installGameImage(nullptr);
  // Clears the slot only if it holds this world. A world whose create() lost the race never held
  // it and leaves the live one in place.
  GameWorld* self = this;
  g_current.compare_exchange_strong(self, nullptr);
}

// Structs are declared first, then classes in layout order. A class's super must already be
// declared, so the layout lists parents before children. Each success goes into declared_, and
// objects declared before a failure stay there for retire().
bool GameWorld::declare(std::string* whyNot) {
  for (const engine::StructDecl& d : layout_.structs) {
    std::string why;
    engine::Struct* s = engine::declareStruct(d, &why);
    if (s == nullptr) {
      setReason(whyNot, why);
      return false;
    }
    declared_.push_back(s);
  }
  for (const ClassEntry& entry : layout_.classes) {
    engine::ClassDecl d = entry.decl;
    d.super = entry.super.empty() ? nullptr : declaredClass(entry.super);
    if (!entry.super.empty() && d.super == nullptr) {
      setReason(whyNot, std::string(entry.decl.name) + ": its super " + std::string(entry.super) +
                            " is not declared before it");
      return false;
    }
    std::string why;
    Class* c = engine::declareClass(d, &why);
    if (c == nullptr) {
      setReason(whyNot, why);
      return false;
    }
    declared_.push_back(c);
  }
  return true;
}

// Linear search by name; the first class wins and null means absent.
Class* GameWorld::declaredClass(std::string_view name) const {
  for (Object* o : declared_)
    if (Class* c = engine::asClass(o); c != nullptr && engine::objectName(c) == name)
      return c;
  return nullptr;
}

// Classes are structs too, so asClass filters them out and leaves only plain row structs.
const engine::Struct* GameWorld::rowStruct(std::string_view name) const {
  for (Object* o : declared_)
    if (engine::Struct* s = engine::asStruct(o); s != nullptr && engine::asClass(o) == nullptr && engine::objectName(s) == name)
      return s;
  return nullptr;
}

// Classes or properties absent from the layout resolve to null or an unusable Field; callers test
// for that before use.
void GameWorld::resolve() {
  GameClasses& c = classes_;
  // Aggregate initialisation is positional, so this list must follow GameClasses' member order.
  c = {declaredClass("Level"),
       declaredClass("StaticMesh"),
       declaredClass("MaterialInterface"),
       declaredClass("ParticleSystem"),
       declaredClass("DataTable"),
       declaredClass("GameplayStatics"),
       declaredClass("KismetSystemLibrary"),
       declaredClass("Actor"),
       declaredClass("StaticMeshActor"),
       declaredClass("GameModeBase"),
       declaredClass("PlayerCameraManager"),
       declaredClass("SceneComponent"),
       declaredClass("PrimitiveComponent"),
       declaredClass("MeshComponent"),
       declaredClass("StaticMeshComponent"),
       declaredClass("ParticleSystemComponent"),
       declaredClass("yVoxelBuilding"),
       declaredClass("yVoxelStaticMeshComponent"),
       declaredClass("yCDestructionBase"),
       declaredClass("yCPropBase"),
       declaredClass("BroGameMain_C"),
       declaredClass("BP_AC_Ambient_C"),
       declaredClass("Pawn")};
  GameFields& f = fields_;
  // Each field is looked up on the class that declares it; a null class leaves all of its fields
  // unusable.
  f.buildingId = fieldOf(c.building, "ID");
  f.partDestructionDelay = fieldOf(c.building, "Part_Destruction_Delay");
  f.vfxPartDestruction = fieldOf(c.building, "VFX_Part_Destruction");
  f.vfxPartDestructionCenter = fieldOf(c.building, "VFX_Part_Destruction_Center");
  f.defaultPartColor = fieldOf(c.building, "DefaultPartColor");
  f.partInfoArray = fieldOf(c.building, "PartInfoArray");
  f.defenceTarget = fieldOf(c.building, "DefenceTarget");
  f.destructionRate = fieldOf(c.building, "DestructionRate");
  f.meshPart = fieldOf(c.building, "MeshPart");
  f.isDestruction = fieldOf(c.building, "IsDestruction");
  f.rootBroken = fieldOf(c.building, "RootBroken");
  f.isPermanent = fieldOf(c.chunk, "IsPermanent");
  f.isStrikeDestruction = fieldOf(c.chunk, "IsStrikeDestruction");
  f.isForceRemove = fieldOf(c.chunk, "IsForceRemove");
  f.reductionLv = fieldOf(c.chunk, "ReductionLv");
  f.health = fieldOf(c.chunk, "health");
  f.isRootMesh = fieldOf(c.chunk, "IsRootMesh");
  f.isBaseMesh = fieldOf(c.chunk, "IsBaseMesh");
  f.colorId = fieldOf(c.chunk, "ColorID");
  f.propId = fieldOf(c.destructionBase, "m_sID");
  f.rootComponent = fieldOf(c.actor, "RootComponent");
  f.staticMeshActorComponent = fieldOf(c.staticMeshActor, "StaticMeshComponent");
  f.staticMesh = fieldOf(c.staticMeshComponent, "StaticMesh");
  f.overrideMaterials = fieldOf(c.meshComponent, "OverrideMaterials");
  f.particleTemplate = fieldOf(c.particleSystemComponent, "Template");
}

// The engine keeps every path unique for the process, so a world's declarations (and the default
// objects beside them) move into a package of their own; the next world declares afresh.
void GameWorld::retire() {
  if (declared_.empty())
    return;
  // A process-wide counter gives each retired world a fresh package name, because paths stay
  // unique for the whole process.
  static std::atomic<int> retired{0};
  Object* package = engine::findOrCreatePackage("/Script/RetiredGameWorld" + std::to_string(retired.fetch_add(1)));
  // Walks newest first, so each class's default object, and its subclasses, move before the class
  // and the parents declared ahead of it.
  for (auto it = declared_.rbegin(); it != declared_.rend(); ++it) {
    if (Class* c = engine::asClass(*it))
      if (Object* cdo = c->defaultObject.load())
        engine::renameObject(cdo, engine::objectName(cdo), package);
    engine::renameObject(*it, engine::objectName(*it), package);
  }
  // The next retire() or a repeated destructor call finds nothing to move.
  declared_.clear();
}

void GameWorld::forget(const Object* object) {
  {
    // storeArray writes arrays_ under the same lock.
    std::lock_guard guard(arraysLock_);
    arrays_.erase(object);
  }
  if (tables_ != nullptr)
    tables_->forget(object);
  // Held references are nulled rather than kept dangling; spawnGameMode then builds a fresh game
  // mode on its next call.
  for (Object** held : {&level_, &cameraManager_, &gameMode_, &partEffect_, &chunkMesh_, &chunkMaterial_})
    if (*held == object)
      *held = nullptr;
  std::erase_if(partMaterials_, [&](const auto& entry) { return entry.second == object; });
  std::erase(buildings_, object);
  std::erase(props_, object);
  std::erase(soldiers_, object);
  std::erase(deferred_, object);
  physics_->forget(object);
  destruction_->forget(object);
  std::erase_if(timers_, [&](const Timer& t) { return t.object == object; });
  // Timers already moved to due_ are nulled, not erased, because runTimers is walking due_ by
  // index and skips null objects.
  for (Timer& t : due_)
    if (t.object == object)
      t.object = nullptr;
}

// ---- Objects --------------------------------------------------------------------------------

Object* GameWorld::spawnComponent(Class* componentClass, Object* owner, std::string_view name) {
  // A component without an owner goes under the level; with neither an owner nor a level it is not
  // made.
  if (componentClass == nullptr || (owner == nullptr && level_ == nullptr))
    return nullptr;
  Object* c = engine::constructObject(componentClass, owner != nullptr ? owner : level_, name);
  // Scene components start visible with the identity transform. Primitive ones get default
  // collision, passed whether they are static-mesh components.
  if (c != nullptr && engine::isA(c, classes_.sceneComponent)) {
    *bytesAt(c, places::kVisible) = 1;
    writeAt(c, places::kComponentToWorld, TransformData{});
  }
  if (c != nullptr && engine::isA(c, classes_.primitiveComponent))
    collision::giveDefault(c, engine::isA(c, classes_.staticMeshComponent));
  return c;
}

Object* GameWorld::spawnSoldier(Vec3 feet) {
  Object* soldier = spawnActor(classes_.pawn);
  if (soldier == nullptr)
    return nullptr;
  Object* body = spawnComponent(classes_.staticMeshComponent, soldier, "CollisionCylinder");
  // The box centre is raised by its half height so its bottom rests at the feet: feet at z 100
  // with a half height of 90 put the centre at 190.
  placeComponent(body, {{feet.x, feet.y, feet.z + kSoldierExtent.z}, kSoldierExtent});
  collision::applyProfile(body, "Pawn");
  if (fields_.rootComponent.usable())
    writeAt(soldier, fields_.rootComponent.offset, body);
  soldiers_.push_back(soldier);
  return soldier;
}

// Only soldiers spawned by this world answer; any other object gives null.
Object* GameWorld::soldierBody(const Object* soldier) const {
  if (soldier == nullptr || std::find(soldiers_.begin(), soldiers_.end(), soldier) == soldiers_.end() ||
      !fields_.rootComponent.usable())
    return nullptr;
  return readAt<Object*>(soldier, fields_.rootComponent.offset);
}

// ---- Deferred spawns and misuse -------------------------------------------------------------

void GameWorld::beginDeferred(Object* actor) {
  if (actor != nullptr)
    deferred_.push_back(actor);
}

// Returns false for an actor never begun or already finished, so a second finish is detected.
bool GameWorld::finishDeferred(Object* actor) {
  auto it = std::find(deferred_.begin(), deferred_.end(), actor);
  if (it == deferred_.end())
    return false;
  deferred_.erase(it);
  return true;
}

bool GameWorld::deferred(const Object* actor) const {
  return actor != nullptr && std::find(deferred_.begin(), deferred_.end(), actor) != deferred_.end();
}

// Reports each unfinished actor that is not already pending kill, then forgets them all.
void GameWorld::checkDeferredSpawns() {
  for (const Object* actor : deferred_)
    if (!engine::isPendingKill(actor))
      complain("an actor spawned deferred was never finished (" + engine::objectName(actor) + ")");
  deferred_.clear();
}

// Each complaint goes to stderr at once and is kept under its lock for complaints(), which returns
// a copy.
void GameWorld::complain(std::string text) {
  std::fprintf(stderr, "stand-in game: %s\n", text.c_str());
  std::lock_guard guard(complaintsLock_);
  complaints_.push_back(std::move(text));
}

std::vector<std::string> GameWorld::complaints() const {
  std::lock_guard guard(complaintsLock_);
  return complaints_;
}

Object* GameWorld::spawnActor(Class* actorClass, std::string_view name) {
  // Only Actor subclasses are spawned, and only while a level exists.
  if (actorClass == nullptr || level_ == nullptr || !actorClass->isChildOf(classes_.actor))
    return nullptr;
  Object* actor = engine::constructObject(actorClass, level_, name);
  // A static mesh actor gets one mesh component that serves as both its StaticMeshComponent and
  // its root.
  if (actor != nullptr && classes_.staticMeshActor != nullptr && actorClass->isChildOf(classes_.staticMeshActor)) {
    Object* mesh = spawnComponent(classes_.staticMeshComponent, actor, "StaticMeshComponent0");
    if (fields_.staticMeshActorComponent.usable())
      writeAt(actor, fields_.staticMeshActorComponent.offset, mesh);
    if (fields_.rootComponent.usable())
      writeAt(actor, fields_.rootComponent.offset, mesh);
  }
  return actor;
}

Object* GameWorld::spawnGameMode() {
  // Made once and reused until forget() clears it.
  if (gameMode_ == nullptr)
    gameMode_ = spawnActor(classes_.broGameMain);
  return gameMode_;
}

Object* GameWorld::spawnBuilding(const BuildingDesc& desc) {
  // Without the chunk class no building is made.
  if (classes_.chunk == nullptr)
    return nullptr;
  Object* b = spawnActor(classes_.building, desc.name);
  if (b == nullptr)
    return nullptr;
  const GameFields& f = fields_;
  if (f.buildingId.usable())
    writeAt(b, f.buildingId.offset, desc.id);
  if (f.partDestructionDelay.usable())
    writeAt(b, f.partDestructionDelay.offset, desc.partDestructionDelay);
  if (f.defaultPartColor.usable())
    writeAt(b, f.defaultPartColor.offset, desc.defaultPartColor);
  if (f.vfxPartDestruction.usable())
    writeAt(b, f.vfxPartDestruction.offset, partEffect_);
  setBool(b, f.defenceTarget, desc.defenceTarget);

  // PartInfoArray elements are 16 bytes: palette id, colour, then what the game keeps per part.
  std::vector<std::uint8_t> palette(desc.palette.size() * 16);
  // Each entry writes its id at +0 and its colour at +4 and leaves the rest zero; entry 2 fills
  // bytes 32 to 47.
  for (std::size_t i = 0; i < desc.palette.size(); ++i) {
    writeAt(palette.data(), static_cast<std::int32_t>(i * 16), desc.palette[i].id);
    writeAt(palette.data(), static_cast<std::int32_t>(i * 16 + 4), desc.palette[i].color);
  }
  storeArray(b, f.partInfoArray, std::move(palette), 16);

  // MeshPart holds one chunk pointer per ChunkDesc, in desc order.
  std::vector<std::uint8_t> parts(desc.chunks.size() * sizeof(Object*));
  for (std::size_t i = 0; i < desc.chunks.size(); ++i) {
    const ChunkDesc& cs = desc.chunks[i];
    Object* c = spawnComponent(classes_.chunk, b);
    placeComponent(c, cs.box);
    giveChunkMesh(c, cs.box);
    // The first palette entry whose id matches gives the colour; with no match the building's
    // default colour is used.
    std::uint32_t colour = desc.defaultPartColor;
    for (const PaletteEntry& entry : desc.palette)
      if (entry.id == cs.colorId) {
        colour = entry.color;
        break;
      }
    // This replaces slot 0, which giveChunkMesh had just set to the concrete material; each
    // colour's material is shared across chunks.
    setMaterial(c, 0, partMaterial(colour));
    setBool(c, f.isPermanent, cs.permanent);
    setBool(c, f.isStrikeDestruction, cs.strikeable);
    setBool(c, f.isForceRemove, cs.forceRemove);
    setBool(c, f.isRootMesh, cs.rootMesh);
    setBool(c, f.isBaseMesh, cs.baseMesh);
    if (f.reductionLv.usable())
      writeAt(c, f.reductionLv.offset, cs.reductionLv);
    if (f.colorId.usable())
      writeAt(c, f.colorId.offset, cs.colorId);
    writeAt(parts.data(), static_cast<std::int32_t>(i * sizeof(Object*)), c);
    // The first chunk becomes the building's root component.
    if (i == 0 && f.rootComponent.usable())
      writeAt(b, f.rootComponent.offset, c);
  }
  storeArray(b, f.meshPart, std::move(parts), sizeof(Object*));

  // The building is recorded before Setup runs.
  buildings_.push_back(b);
  // The game's BeginPlay sets the building up through its reflected Setup.
  if (engine::Function* setup = classes_.building->findFunction("Setup"); setup != nullptr) {
    // A zeroed 8-byte block serves as the parameter buffer, though Setup declares no parameters.
    std::uint8_t noParams[8] = {};
    engine::processEvent(b, setup, noParams);
  } else {
    // Without a reflected Setup, the native runs directly with no parameters.
    natives::setup(b, nullptr);
  }
  return b;
}

Object* GameWorld::spawnProp(const PropDesc& desc) {
  Object* p = spawnActor(classes_.prop, desc.name);
  if (p == nullptr)
    return nullptr;
  if (fields_.propId.usable())
    writeAt(p, fields_.propId.offset, desc.id);
  Object* mesh = spawnComponent(classes_.staticMeshComponent, p, "StaticMeshComponent0");
  placeComponent(mesh, desc.box);
  giveChunkMesh(mesh, desc.box);
  if (fields_.rootComponent.usable())
    writeAt(p, fields_.rootComponent.offset, mesh);
  props_.push_back(p);
  // The prop's destruction row is keyed by its id in decimal: id 42 looks up row "42". With no
  // row, neither the copy nor the hit points are written.
  const engine::Struct* rowType = tables_->rowStruct(TableId::DestructionParam);
  const std::uint8_t* row = tables_->findRow(TableId::DestructionParam, std::to_string(desc.id));
  writeRowCopy(p, places::kDestructionParamCopy, places::kDestructionParamCopyMax, rowType, row);
  // fHitPoints from the row seeds the prop's current hit points.
  if (const engine::Property* hp = rowType != nullptr ? rowType->findProperty("fHitPoints") : nullptr; row != nullptr && hp)
    writeAt(p, places::kPropHitPoints, readAt<float>(row, hp->offset));
  return p;
}

std::vector<Object*> GameWorld::chunksOf(const Object* building) const {
  std::vector<Object*> out;
  if (building == nullptr || !fields_.meshPart.usable())
    return out;
  // Reads the array straight from object memory; an unusable field or null data gives an empty
  // list.
  auto parts = readAt<ScriptArray>(building, fields_.meshPart.offset);
  for (std::int32_t i = 0; parts.data != nullptr && i < parts.num; ++i)
    out.push_back(readAt<Object*>(parts.data, i * static_cast<std::int32_t>(sizeof(Object*))));
  return out;
}

void GameWorld::placeComponent(Object* component, const Box& box) {
  if (component == nullptr)
    return;
  writeAt(component, places::kBoundsOrigin, box.center);
  writeAt(component, places::kBoundsExtent, box.extent);
  const Vec3& e = box.extent;
  // The radius is the extent's length: extent (3, 4, 0) gives 5.
  writeAt(component, places::kBoundsRadius, std::sqrt(e.x * e.x + e.y * e.y + e.z * e.z));
  // Only the translation moves to the box centre; rotation and scale are kept.
  auto transform = readAt<TransformData>(component, places::kComponentToWorld);
  transform.translation = box.center;
  writeAt(component, places::kComponentToWorld, transform);
}

Box GameWorld::componentBox(const Object* component) const {
  // A null component gives a default Box.
  if (component == nullptr)
    return {};
  return {readAt<Vec3>(component, places::kBoundsOrigin), readAt<Vec3>(component, places::kBoundsExtent)};
}

bool GameWorld::setBool(Object* object, Field field, bool value) {
  if (object == nullptr || !field.usable())
    return false;
  // With mask 0x04, true turns byte 0x01 into 0x05 and false turns it back; other bits sharing the
  // byte keep their values.
  std::uint8_t* at = bytesAt(object, field.offset);
  // A whole-byte bool holds 1 for true, as the game's code stores it.
  std::uint8_t set = field.mask == 0xFF ? 1 : field.mask;
  *at = value ? static_cast<std::uint8_t>((*at & ~field.mask) | set) : static_cast<std::uint8_t>(*at & ~field.mask);
  return true;
}

bool GameWorld::getBool(const Object* object, Field field) const {
  if (object == nullptr || !field.usable())
    return false;
  // A Field with mask 0 always reads false.
  return (readAt<std::uint8_t>(object, field.offset) & field.mask) != 0;
}

void GameWorld::storeArray(Object* object, Field field, std::vector<std::uint8_t> bytes, std::int32_t elementSize) {
  if (object == nullptr || !field.usable())
    return;
  // The count is whole elements: 40 bytes at 16 bytes each make 2. num and max are both set to it.
  auto num = static_cast<std::int32_t>(bytes.size()) / elementSize;
  ScriptArray array{nullptr, num, num};
  {
    std::lock_guard guard(arraysLock_);
    // The bytes live in arrays_, keyed by object and field offset. A new store frees the previous
    // bytes, so the pointer written into the object is valid only until the next store there or
    // forget().
    std::vector<std::uint8_t>& held = arrays_[object][field.offset];
    held = std::move(bytes);
    array.data = held.empty() ? nullptr : held.data();
  }
  writeAt(object, field.offset, array);
}

bool GameWorld::setMaterial(Object* component, std::int32_t index, Object* material) {
  // Slots 0 to 255 are accepted.
  if (component == nullptr || index < 0 || index > 255 || !fields_.overrideMaterials.usable())
    return false;
  std::vector<Object*> materials;
  auto current = readAt<ScriptArray>(component, fields_.overrideMaterials.offset);
  for (std::int32_t i = 0; current.data != nullptr && i < current.num; ++i)
    materials.push_back(readAt<Object*>(current.data, i * static_cast<std::int32_t>(sizeof(Object*))));
  // Missing slots are filled with null: index 2 on an empty array gives [null, null, material].
  // The whole array is then stored afresh.
  if (materials.size() <= static_cast<std::size_t>(index))
    materials.resize(static_cast<std::size_t>(index) + 1, nullptr);
  materials[static_cast<std::size_t>(index)] = material;
  std::vector<std::uint8_t> bytes(materials.size() * sizeof(Object*));
  std::memcpy(bytes.data(), materials.data(), bytes.size());
  storeArray(component, fields_.overrideMaterials, std::move(bytes), sizeof(Object*));
  return true;
}

void GameWorld::setCamera(Vec3 location, Vec3 rotation, float fovDegrees) {
  // Without a camera manager the view is not kept.
  if (cameraManager_ == nullptr)
    return;
  writeAt(cameraManager_, places::kCameraLocation, location);
  writeAt(cameraManager_, places::kCameraRotation, rotation);
  writeAt(cameraManager_, places::kCameraFov, fovDegrees);
}

const std::uint8_t* GameWorld::buildingRow(std::int32_t id) const {
  // An id with no row falls back to row "1"; if that is missing too, the result is null.
  if (const std::uint8_t* row = tables_->findRow(TableId::BuildingParam, std::to_string(id)))
    return row;
  return tables_->findRow(TableId::BuildingParam, "1");
}

// ---- Meshes, bounds, effects --------------------------------------------------------------

Object* GameWorld::partMaterial(std::uint32_t colour) {
  // One material per colour, cached. Its name carries the colour as eight hex digits, so
  // 0xFF00FF00 names MI_Part_FF00FF00; a failed construction is not cached.
  if (auto it = partMaterials_.find(colour); it != partMaterials_.end())
    return it->second;
  if (classes_.material == nullptr)
    return nullptr;
  char name[32];
  std::snprintf(name, sizeof name, "MI_Part_%08X", static_cast<unsigned>(colour));
  Object* material = engine::constructObject(classes_.material, engine::findOrCreatePackage("/Game/Materials/MI_Part"),
                                             name, engine::RF_Public | engine::RF_Standalone);
  if (material == nullptr)
    return nullptr;
  writeAt(material, places::kMaterialColour, colour);
  partMaterials_.emplace(colour, material);
  return material;
}

// Every chunk shows the one cube mesh scaled to its box, so a copy made from its mesh and
// transform has the chunk's size.
void GameWorld::giveChunkMesh(Object* component, const Box& box) {
  if (component == nullptr || chunkMesh_ == nullptr || !fields_.staticMesh.usable())
    return;
  writeAt(component, fields_.staticMesh.offset, chunkMesh_);
  auto transform = readAt<TransformData>(component, places::kComponentToWorld);
  // With a mesh half size of 50, box extent (100, 50, 25) gives scale (2, 1, 0.5).
  transform.scale = {box.extent.x / kChunkMeshExtent, box.extent.y / kChunkMeshExtent, box.extent.z / kChunkMeshExtent};
  writeAt(component, places::kComponentToWorld, transform);
  if (chunkMaterial_ != nullptr)
    setMaterial(component, 0, chunkMaterial_);
}

void GameWorld::refreshBounds(Object* component) {
  if (component == nullptr || !engine::isA(component, classes_.sceneComponent))
    return;
  // The origin always follows the translation; extent and radius change only for a static-mesh
  // component holding a StaticMesh.
  auto t = readAt<TransformData>(component, places::kComponentToWorld);
  writeAt(component, places::kBoundsOrigin, t.translation);
  Object* mesh = fields_.staticMesh.usable() && engine::isA(component, classes_.staticMeshComponent)
                     ? readAt<Object*>(component, fields_.staticMesh.offset)
                     : nullptr;
  if (mesh == nullptr || !engine::isA(mesh, classes_.staticMesh))
    return;
  Vec3 m = readAt<Vec3>(mesh, places::kMeshExtent);
  const float e[3] = {std::fabs(m.x * t.scale.x), std::fabs(m.y * t.scale.y), std::fabs(m.z * t.scale.z)};
  // Rows of the rotation matrix of the unit quaternion (x, y, z, w).
  const float x = t.rotation[0], y = t.rotation[1], z = t.rotation[2], w = t.rotation[3];
  const float r[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)},
                         {2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)},
                         {2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)}};
  float out[3];
  for (int i = 0; i < 3; ++i)
    out[i] = std::fabs(r[i][0]) * e[0] + std::fabs(r[i][1]) * e[1] + std::fabs(r[i][2]) * e[2];
  writeAt(component, places::kBoundsExtent, Vec3{out[0], out[1], out[2]});
  // The radius comes from the scaled extent and is unaffected by rotation.
  writeAt(component, places::kBoundsRadius, std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]));
}

Object* GameWorld::spawnEmitter(Object* effect, Vec3 location, Vec3 scale, bool autoDestroy) {
  if (effect == nullptr)
    return nullptr;
  // Emitters have no owner, so they sit under the level.
  Object* emitter = spawnComponent(classes_.particleSystemComponent, nullptr);
  if (emitter == nullptr)
    return nullptr;
  if (fields_.particleTemplate.usable())
    writeAt(emitter, fields_.particleTemplate.offset, effect);
  // A zero-size box at the location; the scale is applied afterwards, since placeComponent keeps
  // the old scale.
  placeComponent(emitter, {location, {0, 0, 0}});
  auto transform = readAt<TransformData>(emitter, places::kComponentToWorld);
  transform.scale = scale;
  writeAt(emitter, places::kComponentToWorld, transform);
  writeAt(emitter, places::kEmitterStartedAt, time_);
  if (autoDestroy)
    schedule(TimerKind::EndEmitter, emitter, time_ + kEmitterSeconds);
  return emitter;
}

// ---- Timers ------------------------------------------------------------------------------------

void GameWorld::schedule(TimerKind kind, Object* object, float at) {
  // Only one timer per kind and object exists, so scheduling again replaces the old one. The
  // sequence number breaks ties between equal times.
  if (object == nullptr)
    return;
  cancel(kind, object);
  timers_.push_back({at, timerSequence_++, kind, object});
}

void GameWorld::cancel(TimerKind kind, const Object* object) {
  std::erase_if(timers_, [&](const Timer& t) { return t.kind == kind && t.object == object; });
}

bool GameWorld::scheduled(TimerKind kind, const Object* object) const {
  return std::any_of(timers_.begin(), timers_.end(), [&](const Timer& t) { return t.kind == kind && t.object == object; });
}

void GameWorld::runTimers() {
  due_.clear();
  // Timers due at or before time_ move into due_. Timers that running work schedules land in
  // timers_ and wait for the next call, even if they are already due.
  std::erase_if(timers_, [&](const Timer& t) {
    if (t.at > time_)
      return false;
    due_.push_back(t);
    return true;
  });
  // Earlier times run first; equal times run in the order they were scheduled.
  std::sort(due_.begin(), due_.end(),
            [](const Timer& a, const Timer& b) { return a.at != b.at ? a.at < b.at : a.sequence < b.sequence; });
  // A timer's work may delete the object of a later one; forget() clears that entry.
  for (std::size_t i = 0; i < due_.size(); ++i)
    if (Object* object = due_[i].object)
      runTimer(due_[i].kind, object);
  due_.clear();
}

void GameWorld::runTimer(TimerKind kind, Object* object) {
  switch (kind) {
  case TimerKind::RemovePart: destruction_->removePart(object); break;
  case TimerKind::EndDebris: destruction_->endDebris(object); break;
  case TimerKind::LifeSpan:
    // Marks the actor pending kill and notes that collectKilled has work.
    engine::markPendingKill(object);
    noteKill();
    break;
  // Deleting the emitter also drops its remaining timers through forget().
  case TimerKind::EndEmitter: engine::destroyObject(object); break;
  }
}

void GameWorld::endLevel() {
  if (level_ == nullptr)
    return;
  // Marks everything whose direct outer is the level, except the camera manager, which survives
  // across levels.
  engine::forEachObjectInRange(0, engine::numElements(), [&](Object* o, std::int32_t) {
    if (o->outerPrivate == level_ && o != cameraManager_ && !engine::isPendingKill(o))
      engine::markPendingKill(o);
  });
  buildings_.clear();
  props_.clear();
  noteKill();
}

int GameWorld::collectKilled() {
  // Garbage is collected only when a kill was noted since the last call; otherwise the result is
  // 0.
  if (!killsPending_)
    return 0;
  killsPending_ = false;
  return engine::collectGarbage();
}

} // namespace sim::game
