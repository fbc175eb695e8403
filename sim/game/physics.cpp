#include "sim/game/physics.h"

#include "sim/game/collision.h"
#include "sim/game/game_world.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>

namespace sim::game {

namespace {

constexpr float kPi = 3.14159265358979f;
constexpr float kBounce = 0.2f;     // share of the fall speed kept after hitting the ground
constexpr float kFriction = 4.0f;   // per second, while touching the ground
constexpr float kRestSpeed = 5.0f;  // cm/s (and degrees/s) below which a grounded body rests
constexpr float kDensity = 0.0005f; // kg per cm³: a light stand-in for masonry with hollow floors

// The game thread's processor time where the system has it: on a shared machine wall time would
// charge the step for whatever else ran.
double threadSeconds() {
#if defined(CLOCK_THREAD_CPUTIME_ID) && !defined(_WIN32)
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
#else
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
#endif
}

Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 operator*(Vec3 a, float k) { return {a.x * k, a.y * k, a.z * k}; }
float length(Vec3 v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

// q = dq * q with dq the rotation by `degrees` about `axis` (unit).
void rotate(float q[4], Vec3 axis, float degrees) {
  float half = degrees * kPi / 360.0f;
  float s = std::sin(half);
  float d[4] = {axis.x * s, axis.y * s, axis.z * s, std::cos(half)};
  float r[4] = {d[3] * q[0] + d[0] * q[3] + d[1] * q[2] - d[2] * q[1],
                d[3] * q[1] - d[0] * q[2] + d[1] * q[3] + d[2] * q[0],
                d[3] * q[2] + d[0] * q[1] - d[1] * q[0] + d[2] * q[3],
                d[3] * q[3] - d[0] * q[0] - d[1] * q[1] - d[2] * q[2]};
  float n = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2] + r[3] * r[3]);
  for (int i = 0; i < 4; ++i)
    q[i] = n > 0 ? r[i] / n : (i == 3 ? 1.0f : 0.0f);
}

} // namespace

void Physics::setSimulating(engine::Object* component, bool on) {
  if (component == nullptr)
    return;
  *bytesAt(component, places::kSimulatePhysics) = on ? 1 : 0;
  if (!on) {
    bodies_.erase(component);
    return;
  }
  bodies_.try_emplace(component);
}

void Physics::launch(engine::Object* component, Vec3 velocity, Vec3 angularVelocity) {
  if (component == nullptr)
    return;
  *bytesAt(component, places::kSimulatePhysics) = 1;
  bodies_[component] = Body{velocity, angularVelocity, false};
}

void Physics::forget(const engine::Object* component) {
  bodies_.erase(component);
  hitsOn_.erase(component);
}

std::uint32_t Physics::hitsOn(const engine::Object* soldier) const {
  auto it = hitsOn_.find(soldier);
  return it != hitsOn_.end() ? it->second : 0;
}

const Body* Physics::body(const engine::Object* component) const {
  auto it = bodies_.find(component);
  return it != bodies_.end() ? &it->second : nullptr;
}

void Physics::step(float dt) {
  if (!(dt > 0))
    return;
  const double start = threadSeconds();
  for (auto& [key, body] : bodies_) {
    auto* component = const_cast<engine::Object*>(key);
    takeImpulses(component, body);
    if (!body.resting)
      move(component, body, dt);
  }
  lastStepMs_ = (threadSeconds() - start) * 1e3;
}

// An impulse without velocity change is spread over the body's mass, as the engine does.
void Physics::takeImpulses(engine::Object* component, Body& body) {
  Vec3 linear = readAt<Vec3>(component, places::kPendingImpulse);
  Vec3 angular = readAt<Vec3>(component, places::kPendingAngularImpulse);
  if (linear == Vec3{} && angular == Vec3{})
    return;
  float mass = 1.0f;
  if (*bytesAt(component, places::kPendingVelChange) == 0) {
    Vec3 e = readAt<Vec3>(component, places::kBoundsExtent);
    mass = std::max(1.0f, 8.0f * e.x * e.y * e.z * kDensity);
  }
  body.velocity = body.velocity + linear * (1.0f / mass);
  body.angularVelocity = body.angularVelocity + angular * (1.0f / mass);
  body.resting = false;
  writeAt(component, places::kPendingImpulse, Vec3{});
  writeAt(component, places::kPendingAngularImpulse, Vec3{});
}

void Physics::move(engine::Object* component, Body& body, float dt) {
  auto transform = readAt<TransformData>(component, places::kComponentToWorld);
  body.velocity.z += kGravity * dt;
  transform.translation = transform.translation + body.velocity * dt;
  if (float spin = length(body.angularVelocity); spin > 0)
    rotate(transform.rotation, body.angularVelocity * (1.0f / spin), spin * dt);
  writeAt(component, places::kComponentToWorld, transform);
  world_.refreshBounds(component);
  if (collision::blocks(component, collision::Pawn))
    meetSoldiers(component, body);
  // Without a blocking response to the world it falls through the ground, as in the engine.
  if (collision::blocks(component, collision::WorldStatic))
    land(component, body, dt);
}

void Physics::land(engine::Object* component, Body& body, float dt) {
  auto transform = readAt<TransformData>(component, places::kComponentToWorld);
  float bottom = readAt<Vec3>(component, places::kBoundsOrigin).z - readAt<Vec3>(component, places::kBoundsExtent).z;
  if (bottom >= groundZ_)
    return;
  transform.translation.z += groundZ_ - bottom;
  writeAt(component, places::kComponentToWorld, transform);
  world_.refreshBounds(component);
  if (body.velocity.z < 0)
    body.velocity.z = -body.velocity.z * kBounce;
  float keep = std::max(0.0f, 1.0f - kFriction * dt);
  body.velocity.x *= keep;
  body.velocity.y *= keep;
  body.angularVelocity = body.angularVelocity * keep;
  body.resting = length(body.velocity) < kRestSpeed && length(body.angularVelocity) < kRestSpeed;
  if (body.resting)
    body.velocity = body.angularVelocity = {};
}

// A body overlapping a soldier is pushed out along the axis it went in least and bounces back on
// that axis; each such contact is a hit on the soldier.
void Physics::meetSoldiers(engine::Object* component, Body& body) {
  for (engine::Object* soldier : world_.soldiers()) {
    engine::Object* capsule = world_.soldierBody(soldier);
    if (capsule == nullptr || !collision::blocks(capsule, collision::PhysicsBody))
      continue;
    const Box a = world_.componentBox(component);
    const Box s = world_.componentBox(capsule);
    const float ac[3] = {a.center.x, a.center.y, a.center.z}, ae[3] = {a.extent.x, a.extent.y, a.extent.z};
    const float sc[3] = {s.center.x, s.center.y, s.center.z}, se[3] = {s.extent.x, s.extent.y, s.extent.z};
    int axis = -1;
    float least = 0;
    for (int i = 0; i < 3; ++i) {
      const float depth = ae[i] + se[i] - std::fabs(ac[i] - sc[i]);
      if (depth <= 0) {
        axis = -1;
        break;
      }
      if (axis < 0 || depth < least)
        axis = i, least = depth;
    }
    if (axis < 0)
      continue;
    const float side = ac[axis] >= sc[axis] ? 1.0f : -1.0f;
    auto transform = readAt<TransformData>(component, places::kComponentToWorld);
    float* position[3] = {&transform.translation.x, &transform.translation.y, &transform.translation.z};
    float* velocity[3] = {&body.velocity.x, &body.velocity.y, &body.velocity.z};
    *position[axis] += side * least;
    if (*velocity[axis] * side < 0)
      *velocity[axis] = -*velocity[axis] * kBounce;
    writeAt(component, places::kComponentToWorld, transform);
    world_.refreshBounds(component);
    hitsOn_[soldier] += 1;
    soldierHits_ += 1;
  }
}

} // namespace sim::game
