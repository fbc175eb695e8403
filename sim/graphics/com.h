#pragma once
// What the graphics objects share with COM: result codes, interface ids and reference counting.
// Values are the public ones of Direct3D 11 and DXGI.

#include "sim/sim_api.h"

#include <atomic>
#include <cstdint>

namespace sim::graphics {

using HRESULT = std::int32_t;

constexpr HRESULT S_OK = 0;
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT DXGI_ERROR_INVALID_CALL = static_cast<HRESULT>(0x887A0001u);
constexpr HRESULT DXGI_ERROR_UNSUPPORTED = static_cast<HRESULT>(0x887A0004u);

constexpr bool succeeded(HRESULT hr) { return hr >= 0; }

struct Guid {
  std::uint32_t data1;
  std::uint16_t data2;
  std::uint16_t data3;
  std::uint8_t data4[8];
  bool operator==(const Guid&) const = default;
};

inline constexpr Guid IID_IUnknown{0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr Guid IID_IDXGISwapChain{0x310d36a0, 0xd2e7, 0x4c0a, {0xaa, 0x04, 0x6a, 0x9d, 0x23, 0xb8, 0x88, 0x6a}};
inline constexpr Guid IID_ID3D11Device{0xdb6f6ddb, 0xac77, 0x4e88, {0x82, 0x53, 0x81, 0x9d, 0xf9, 0xbb, 0xf1, 0x40}};
inline constexpr Guid IID_ID3D11Texture2D{0x6f15aaf2, 0xd208, 0x4e89, {0x9a, 0xb4, 0x48, 0x95, 0x35, 0xd3, 0x4f, 0x9c}};
inline constexpr Guid IID_ID3D12CommandQueue{0x0ec870a6, 0x5d7e, 0x4c22, {0x8c, 0xfc, 0x5b, 0xaa, 0xe0, 0x76, 0x16, 0xed}};
inline constexpr Guid IID_ID3D12Resource{0x696442be, 0xa72e, 0x4059, {0xbc, 0x79, 0x5b, 0x5c, 0x98, 0x04, 0x0f, 0xad}};

// A reference-counted object: created with one reference, gone when the last one is released.
class SIM_API Object {
public:
  std::uint32_t AddRef();
  std::uint32_t Release();
  std::uint32_t refCount() const { return refs_.load(); }

protected:
  explicit Object(std::uint32_t initialRefs = 1) : refs_(initialRefs) {}
  virtual ~Object();
  // Called when the count reaches 0; objects owned elsewhere stay alive.
  virtual void lastReferenceReleased();

private:
  std::atomic<std::uint32_t> refs_;
};

// Objects alive now, by kind: tests check that whoever creates graphics objects releases them.
struct LiveObjects {
  int devices = 0;
  int swapChains = 0;
  int textures = 0;
  int views = 0;
  bool operator==(const LiveObjects&) const = default;
};
SIM_API LiveObjects live_objects();

} // namespace sim::graphics
