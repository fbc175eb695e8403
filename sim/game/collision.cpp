/*
 * Applies and reads a component's collision settings by writing and reading raw bytes at the
 * offsets in game_places.h. A profile stores its name, its collision type and one response,
 * repeated across all kChannels channel bytes. The query functions read those same bytes back.
 * Only the five names in kProfiles are accepted.
 */
#include "sim/game/collision.h"

#include "sim/game/game_places.h"

#include <array>

namespace sim::game::collision {

namespace {

struct Profile {
  std::string_view name;
  Enabled enabled;
  Response all; // the response to every channel
};

// The profiles the game's content uses. Broken-off pieces ("PropAfterDestruction") block
// everything, soldiers included, unless whoever spawns them says otherwise per channel.
constexpr std::array<Profile, 5> kProfiles = {{
    {"BlockAllDynamic", QueryAndPhysics, Block},
    {"BlockAll", QueryAndPhysics, Block},
    {"PropAfterDestruction", QueryAndPhysics, Block},
    {"Pawn", QueryAndPhysics, Block},
    {"NoCollision", NoCollision, Ignore},
}};

// A none name never matches, whatever Name::find gives for a profile name. The first match in
// table order is returned.
const Profile* find(engine::Name name) {
  for (const Profile& p : kProfiles)
    if (engine::Name::find(p.name) == name && !name.isNone())
      return &p;
  return nullptr;
}

// Every channel gets the same response, so any per-channel difference has to be written after this
// call.
void set(engine::Object* component, const Profile& p) {
  writeAt(component, places::kCollisionProfile, engine::Name::findOrAdd(p.name));
  *bytesAt(component, places::kCollisionEnabled) = p.enabled;
  for (int c = 0; c < kChannels; ++c)
    *bytesAt(component, places::kCollisionResponses + c) = p.all;
}

} // namespace

bool applyProfile(engine::Object* component, engine::Name name) {
  const Profile* p = find(name);
  if (component == nullptr || p == nullptr)
    return false;
  set(component, *p);
  return true;
}

bool applyProfile(engine::Object* component, std::string_view name) {
  // findOrAdd registers the string as a name even when no profile has it; the call then returns
  // false.
  return applyProfile(component, engine::Name::findOrAdd(name));
}

void giveDefault(engine::Object* component, bool solid) {
  if (component != nullptr)
    set(component, kProfiles[solid ? 0 : 4]);
}

Enabled enabled(const engine::Object* component) {
  return static_cast<Enabled>(readAt<std::uint8_t>(component, places::kCollisionEnabled));
}

Response response(const engine::Object* component, Channel channel) {
  return static_cast<Response>(readAt<std::uint8_t>(component, places::kCollisionResponses + channel));
}

bool simulatesContacts(const engine::Object* component) {
  const Enabled e = enabled(component);
  return e == PhysicsOnly || e == QueryAndPhysics;
}

// A QueryOnly component whose response on the channel is Block still returns false, because it
// takes no part in contacts.
bool blocks(const engine::Object* component, Channel channel) {
  return simulatesContacts(component) && response(component, channel) == Block;
}

} // namespace sim::game::collision
