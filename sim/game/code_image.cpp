/*
 * Builds the game executable in anonymous pages and keeps it alterable for tests. build() places
 * the generated functions after a header page and links their relative fixups. It then lays out
 * four page-aligned sections, fills the class tables and points the three jump-target slots at an
 * abort routine, then saves a pristine copy and applies per-section protection. Registered
 * implementations live both in atomic fields and in those slots, so restore() can copy the
 * pristine bytes back and then re-store the slots. Each alteration except redirectNativeEntry
 * takes alterLock and writes through State::write, which lifts protection only around the copy.
 */
#include "sim/game/code_image.h"

#include "sim/game/game_code.h"
#include "sim/game/pe_image.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <sys/mman.h>
#endif

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace sim::game {

namespace {

// The image's pages: anonymous memory whose protection follows its sections, as the system's
// loader sets a mapped executable's.
#ifdef _WIN32
enum : int { PROT_READ = 1, PROT_WRITE = 2, PROT_EXEC = 4 };
void* mapPages(std::size_t size) { return ::VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE); }
void protectPages(void* at, std::size_t size, int prot) {
  const bool write = prot & PROT_WRITE;
  // Write with execute becomes PAGE_EXECUTE_READWRITE, and neither becomes PAGE_READONLY. The
  // PROT_ values above let both platforms share the callers' code.
  const DWORD protection = (prot & PROT_EXEC) ? (write ? PAGE_EXECUTE_READWRITE : PAGE_EXECUTE_READ)
                                              : (write ? PAGE_READWRITE : PAGE_READONLY);
  DWORD previous = 0;
  ::VirtualProtect(at, size, protection, &previous);
}
// MEM_RELEASE takes size 0 and frees the whole VirtualAlloc reservation, so the size argument goes
// unused here.
void unmapPages(void* at, std::size_t) { ::VirtualFree(at, 0, MEM_RELEASE); }
#else
void* mapPages(std::size_t size) {
  void* mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // mmap reports failure as MAP_FAILED, not null; converting it lets build() test a single value
  // on both platforms.
  return mapped == MAP_FAILED ? nullptr : mapped;
}
void protectPages(void* at, std::size_t size, int prot) { ::mprotect(at, size, prot); }
void unmapPages(void* at, std::size_t size) { ::munmap(at, size); }
#endif

constexpr std::uint32_t kFunctionAlignment = 16;
// Three 8-byte slots are used, at offsets 0, 8 and 16; Globals begins after the full 0x40 bytes.
constexpr std::uint32_t kSlotsSize = 0x40; // the jump-target slots at the start of .data
constexpr std::uint8_t kNop5[5] = {0x0F, 0x1F, 0x44, 0x00, 0x00};

// Rounds up to a multiple of a, which must be nonzero: alignUp(0x1234, 0x1000) is 0x2000, and
// alignUp(0x2000, 0x1000) stays 0x2000.
std::uint32_t alignUp(std::uint32_t v, std::uint32_t a) { return (v + a - 1) / a * a; }

// Where the image's entries jump until the game has registered its side: stopping loudly beats
// running into whatever an empty slot would reach.
[[noreturn]] void unregisteredImplementation() {
  std::fputs("stand-in game: the game image's code was called before the game registered its implementation\n",
             stderr);
  std::abort();
}

const void* unregisteredAddress() { return reinterpret_cast<const void*>(&unregisteredImplementation); }

// Only two NativeFunction values exist, so anything other than DamagePart maps to the DestroyAll
// slot.
std::uint32_t slotSymbol(NativeFunction f) {
  return f == NativeFunction::DamagePart ? DamagePartTargetSlot : DestroyAllTargetSlot;
}

Anchor thunkOf(NativeFunction f) {
  return f == NativeFunction::DamagePart ? Anchor::DamagePartThunk : Anchor::DestroyAllThunk;
}

} // namespace

struct CodeImage::State {
  struct Region {
    std::uint32_t rva;
    std::uint32_t size; // whole pages
    int prot;
  };

  std::uint8_t* base = nullptr;
  std::uint32_t size = 0;
  std::array<std::uint32_t, kFunctionCount> functionRva{};
  std::array<std::uint32_t, kImageClassCount> tableRva{};
  std::array<std::uint32_t, DataSymbolCount> dataRva{};
  // The header page plus one region per section, each with a page-rounded size and the protection
  // that protectAll reapplies.
  std::vector<Region> regions;
  // Every byte as build() left it, which is the source for restore().
  std::vector<std::uint8_t> pristine;
  // Marks the bytes of address-dependent fields; checkRowBytes copies it alongside the code.
  std::vector<AddressKind> addressAt; // per byte of the image
  // The registrations are kept apart from the slots so restore() can write them back after the
  // pristine copy, which holds the abort address in each slot.
  std::atomic<const void*> breakApartImplementation{nullptr};
  std::array<std::atomic<const void*>, kNativeFunctionCount> nativeImplementation{};
  // What callers are told the native code is; redirectNativeEntry changes only this and never the
  // image bytes.
  std::array<std::atomic<const void*>, kNativeFunctionCount> nativeEntry{};
  std::mutex alterLock; // one alteration at a time

  std::uint32_t rva(Anchor a) const { return functionRva[static_cast<std::size_t>(a)]; }

  void protectAll() {
    for (const Region& r : regions)
      protectPages(base + r.rva, r.size, r.prot);
  }

  // Writes into the image whatever the pages' protection, putting the protection back after.
  void write(std::uint32_t at, const void* data, std::size_t n) {
    // Each region that [at, at + n) overlaps becomes writable as a whole; protectAll then resets
    // every region, not only the touched ones.
    for (const Region& r : regions)
      if (at < r.rva + r.size && at + n > r.rva)
        protectPages(base + r.rva, r.size, PROT_READ | PROT_WRITE);
    std::memcpy(base + at, data, n);
    protectAll();
  }

  void storeSlot(std::uint32_t symbol, const void* target) {
    auto* slot = reinterpret_cast<std::uintptr_t*>(base + dataRva[symbol]);
    // The slot lies in .data, which stays writable, so no protection change is needed; the atomic
    // store keeps the 8-byte pointer from tearing while image code on another thread reads it.
    std::atomic_ref<std::uintptr_t>(*slot).store(reinterpret_cast<std::uintptr_t>(target), std::memory_order_release);
  }

  void storeAllSlots() {
    // Used by restore(): a null registration puts the abort address back rather than null.
    const void* ba = breakApartImplementation.load();
    storeSlot(BreakApartTargetSlot, ba ? ba : unregisteredAddress());
    for (int i = 0; i < kNativeFunctionCount; ++i) {
      const void* impl = nativeImplementation[i].load();
      storeSlot(slotSymbol(static_cast<NativeFunction>(i)), impl ? impl : unregisteredAddress());
    }
  }

  void resetNativeEntries() {
    for (int i = 0; i < kNativeFunctionCount; ++i)
      nativeEntry[i].store(base + rva(thunkOf(static_cast<NativeFunction>(i))));
  }

  void build();
  std::uint32_t placeFunctions(const std::vector<FunctionCode>& functions, CodeSection section, std::uint32_t at);
  void writeFunctions(const std::vector<FunctionCode>& functions);
  void writeTables();
};

std::uint32_t CodeImage::State::placeFunctions(const std::vector<FunctionCode>& functions, CodeSection section,
                                               std::uint32_t at) {
  for (const FunctionCode& f : functions) {
    // Functions of the other section are skipped, so one call per section gives each function an
    // RVA within its own section.
    if (f.section != section)
      continue;
    // Each function starts on a 16-byte boundary: a 0x25-byte function at 0x1000 ends at 0x1025,
    // so the next one starts at 0x1030.
    at = alignUp(at, kFunctionAlignment);
    functionRva[f.id] = at;
    at += f.code.size();
  }
  return at;
}

void CodeImage::State::writeFunctions(const std::vector<FunctionCode>& functions) {
  for (const FunctionCode& f : functions) {
    std::uint32_t at = functionRva[f.id];
    std::memcpy(base + at, f.code.bytes().data(), f.code.size());
    // Displacements are relative, so they come out the same wherever the image is mapped.
    for (const x64::Fixup& fx : f.code.fixups()) {
      std::uint32_t target = fx.target == x64::Fixup::Target::Function ? functionRva[fx.id] : dataRva[fx.id] + fx.addend;
      // The displacement counts from the end of the instruction: a target at 0x3000, with the
      // function at 0x1000 and next at 0x15, gives 0x3000 - 0x1015 = 0x1FEB.
      auto disp = static_cast<std::int32_t>(target - (at + fx.next));
      std::memcpy(base + at + fx.field, &disp, 4);
    }
    for (const x64::AddressField& field : f.code.addressFields())
      for (std::uint32_t i = 0; i < field.size; ++i)
        addressAt[at + field.offset + i] = field.kind;
  }
}

void CodeImage::State::writeTables() {
  // Each slot first points at the shared unused-entry function; then BeginPlay and, except for
  // DestructionBase, TakeDamage get the class's own code.
  const std::uint8_t* unused = base + functionRva[kUnusedEntryFunction];
  const Anchor own[kImageClassCount][2] = {
      {Anchor::BldBeginPlay, Anchor::BldTakeDamage},
      {Anchor::DestrBeginPlay, Anchor::DestrBeginPlay}, // no TakeDamage of its own: marked below
      {Anchor::PropBeginPlay, Anchor::PropTakeDamage},
  };
  for (int c = 0; c < kImageClassCount; ++c) {
    auto* table = reinterpret_cast<const void**>(base + tableRva[c]);
    for (int slot = 0; slot < kInterfaceTableEntries; ++slot)
      table[slot] = unused;
    // Table entries are absolute addresses (base + rva), so unlike the displacements they depend
    // on where the image was mapped.
    table[kBeginPlaySlot] = base + rva(own[c][0]);
    if (c != static_cast<int>(ImageClass::DestructionBase))
      table[kTakeDamageSlot] = base + rva(own[c][1]);
  }
}

void CodeImage::State::build() {
  std::vector<FunctionCode> functions = buildGameFunctions();
  std::vector<std::uint8_t> constants = gameConstants();

  // Layout: headers, building code, read-only data and class tables, prop code, writable data.
  std::uint32_t textStart = pe::kPageSize;
  std::uint32_t textEnd = placeFunctions(functions, CodeSection::Main, textStart);
  // Each section starts on a page boundary so it can get its own protection. .rdata holds the
  // constants, then one 16-aligned table of 192 eight-byte entries per class.
  std::uint32_t rdataStart = alignUp(textEnd, pe::kPageSize);
  dataRva[Constants] = rdataStart;
  std::uint32_t at = rdataStart + kConstantsSize;
  for (int c = 0; c < kImageClassCount; ++c) {
    tableRva[c] = alignUp(at, 16);
    at = tableRva[c] + kInterfaceTableEntries * 8;
  }
  std::uint32_t rdataEnd = at;
  std::uint32_t propsStart = alignUp(rdataEnd, pe::kPageSize);
  std::uint32_t propsEnd = placeFunctions(functions, CodeSection::Props, propsStart);
  std::uint32_t dataStart = alignUp(propsEnd, pe::kPageSize);
  // The jump-target slots open .data, 8 bytes apart, with Globals after the slot area.
  dataRva[BreakApartTargetSlot] = dataStart;
  dataRva[DamagePartTargetSlot] = dataStart + 8;
  dataRva[DestroyAllTargetSlot] = dataStart + 16;
  dataRva[Globals] = dataStart + kSlotsSize;
  std::uint32_t dataEnd = dataRva[Globals] + kGlobalsSize;
  // Rounded to whole pages; this is the size passed to writeHeaders and mapped below.
  size = alignUp(dataEnd, pe::kPageSize);

  // Pages start read-write so the whole image can be filled; protectAll at the end applies the
  // section protections.
  void* mapped = mapPages(size);
  if (mapped == nullptr) {
    std::fputs("stand-in game: cannot map the game image\n", stderr);
    std::abort();
  }
  base = static_cast<std::uint8_t*>(mapped);
  addressAt.assign(size, AddressKind::None);

  const std::uint32_t code = pe::kScnCntCode | pe::kScnMemExecute | pe::kScnMemRead;
  const std::uint32_t rodata = pe::kScnCntInitializedData | pe::kScnMemRead;
  const std::uint32_t rwdata = rodata | pe::kScnMemWrite;
  std::vector<pe::Section> sections = {
      {{'.', 't', 'e', 'x', 't'}, textStart, textEnd - textStart, code},
      {{'.', 'r', 'd', 'a', 't', 'a'}, rdataStart, rdataEnd - rdataStart, rodata},
      {{'.', 'c', 'o', 'd', 'e'}, propsStart, propsEnd - propsStart, code},
      {{'.', 'd', 'a', 't', 'a'}, dataStart, dataEnd - dataStart, rwdata},
  };
  pe::writeHeaders(base, reinterpret_cast<std::uintptr_t>(base), size, functionRva[kFirstHelperFunction], sections);
  // The header page is its own read-only region; each section follows with protection taken from
  // its characteristics.
  regions.push_back({0, pe::kPageSize, PROT_READ});
  for (const pe::Section& s : sections) {
    int prot = PROT_READ | ((s.characteristics & pe::kScnMemExecute) ? PROT_EXEC : 0) |
               ((s.characteristics & pe::kScnMemWrite) ? PROT_WRITE : 0);
    regions.push_back({s.rva, alignUp(s.virtualSize, pe::kPageSize), prot});
  }

  // Padding between functions is int3, as the linker leaves it.
  std::memset(base + textStart, 0xCC, alignUp(textEnd, pe::kPageSize) - textStart);
  std::memset(base + propsStart, 0xCC, alignUp(propsEnd, pe::kPageSize) - propsStart);
  // Must follow the int3 fill, which would otherwise overwrite the code.
  writeFunctions(functions);
  std::memcpy(base + rdataStart, constants.data(), constants.size());
  writeTables();
  for (std::uint32_t symbol : {BreakApartTargetSlot, DamagePartTargetSlot, DestroyAllTargetSlot})
    storeSlot(symbol, unregisteredAddress());

  // Taken while the slots hold the abort address and before protection is applied, so restore()
  // returns to exactly this state.
  pristine.assign(base, base + size);
  resetNativeEntries();
  protectAll();
}

// build() aborts the process when mapping fails, so a constructed CodeImage has a mapped image.
CodeImage::CodeImage() : s_(std::make_unique<State>()) { s_->build(); }

CodeImage::~CodeImage() {
  if (s_->base)
    unmapPages(s_->base, s_->size);
}

const std::uint8_t* CodeImage::base() const { return s_->base; }
std::uint32_t CodeImage::size() const { return s_->size; }
const std::uint8_t* CodeImage::anchor(Anchor a) const { return s_->base + s_->rva(a); }
const void* CodeImage::unusedEntry() const { return s_->base + s_->functionRva[kUnusedEntryFunction]; }

const void* const* CodeImage::interfaceTable(ImageClass c) const {
  return reinterpret_cast<const void* const*>(s_->base + s_->tableRva[static_cast<std::size_t>(c)]);
}

void CodeImage::setBreakApartImplementation(BreakApartFn implementation) {
  s_->breakApartImplementation.store(reinterpret_cast<const void*>(implementation));
  // The implementation is remembered for restore() and also written into the slot; null puts back
  // the abort address.
  s_->storeSlot(BreakApartTargetSlot, implementation ? reinterpret_cast<const void*>(implementation) : unregisteredAddress());
}

CodeImage::BreakApartFn CodeImage::breakApart() const {
  return reinterpret_cast<BreakApartFn>(const_cast<std::uint8_t*>(anchor(Anchor::BreakApart)));
}

const void* CodeImage::nativeEntry(NativeFunction f) const { return s_->nativeEntry[static_cast<std::size_t>(f)].load(); }

void CodeImage::setNativeImplementation(NativeFunction f, const void* implementation) {
  s_->nativeImplementation[static_cast<std::size_t>(f)].store(implementation);
  s_->storeSlot(slotSymbol(f), implementation ? implementation : unregisteredAddress());
}

bool CodeImage::patchByte(Anchor a, std::uint32_t offset, std::uint8_t value) {
  std::lock_guard lock(s_->alterLock);
  // The sum is computed in 64 bits so a large offset cannot wrap to an in-range RVA: 0x1000 +
  // 0xFFFFF000 is 0x100000000 and is rejected.
  std::uint64_t at = std::uint64_t{s_->rva(a)} + offset;
  if (at >= s_->size)
    return false;
  s_->write(static_cast<std::uint32_t>(at), &value, 1);
  return true;
}

bool CodeImage::replaceCallSite(Anchor a, std::uint32_t offset) {
  std::lock_guard lock(s_->alterLock);
  std::uint64_t at = std::uint64_t{s_->rva(a)} + offset;
  // Needs all five bytes inside the image and E8 or E9 in the first; the four bytes after it are
  // overwritten whatever they held.
  if (at + sizeof kNop5 > s_->size || (s_->base[at] != 0xE8 && s_->base[at] != 0xE9))
    return false;
  s_->write(static_cast<std::uint32_t>(at), kNop5, sizeof kNop5);
  return true;
}

void CodeImage::redirectNativeEntry(NativeFunction f, const void* foreign) {
  // Takes no lock: it stores one atomic pointer and leaves the image bytes alone.
  s_->nativeEntry[static_cast<std::size_t>(f)].store(foreign);
}

bool CodeImage::setInterfaceEntry(ImageClass c, int slot, const void* target) {
  // Checked before locking. The entry is written as 8 bytes at table + 8 * slot, holding an
  // absolute address like those that writeTables stores.
  if (slot < 0 || slot >= kInterfaceTableEntries)
    return false;
  std::lock_guard lock(s_->alterLock);
  s_->write(s_->tableRva[static_cast<std::size_t>(c)] + 8 * static_cast<std::uint32_t>(slot), &target, 8);
  return true;
}

void CodeImage::breakHeader(HeaderDamage damage) {
  std::lock_guard lock(s_->alterLock);
  switch (damage) {
  case HeaderDamage::DosSignature:
    s_->write(0, "\0\0", 2);
    break;
  case HeaderDamage::PeSignature:
    // Overwrites the second byte of the signature at kPeHeader.
    s_->write(pe::kPeHeader + 1, "X", 1);
    break;
  case HeaderDamage::NoExecutableSection: {
    std::uint16_t count = 0;
    // The section count is read 6 bytes past kPeHeader, where the PE format keeps
    // NumberOfSections. Only the header flags lose the execute bit; the page protections stay,
    // since write() reapplies the unchanged regions.
    std::memcpy(&count, s_->base + pe::kPeHeader + 6, 2);
    for (std::uint32_t i = 0; i < count; ++i) {
      std::uint32_t field = pe::sectionHeaderOffset(i) + pe::kSectionCharacteristicsField;
      std::uint32_t flags = 0;
      std::memcpy(&flags, s_->base + field, 4);
      flags &= ~pe::kScnMemExecute;
      s_->write(field, &flags, 4);
    }
    break;
  }
  }
}

void CodeImage::restore() {
  std::lock_guard lock(s_->alterLock);
  // The whole image is made writable at once, code pages included. The copy restores the abort
  // address in every slot, which storeAllSlots then replaces with any registered implementations.
  protectPages(s_->base, s_->size, PROT_READ | PROT_WRITE);
  std::memcpy(s_->base, s_->pristine.data(), s_->size);
  s_->storeAllSlots();
  s_->protectAll();
  s_->resetNativeEntries();
}

std::vector<CheckRowBytes> CodeImage::checkRowBytes() const {
  std::vector<CheckRowBytes> out;
  for (int i = 0; i < kCheckRowCount; ++i) {
    CheckRowBytes r{checkRow(i), {}, {}};
    std::uint32_t at = s_->rva(r.row.anchor) + r.row.offset;
    // A row that reaches past the end is cut to what exists, and one starting outside the image
    // yields no bytes.
    std::uint32_t n = at < s_->size ? std::min(r.row.length, s_->size - at) : 0;
    r.bytes.assign(s_->base + at, s_->base + at + n);
    r.addresses.assign(s_->addressAt.begin() + at, s_->addressAt.begin() + at + n);
    out.push_back(std::move(r));
  }
  return out;
}

std::string formatCheckRow(const CheckRowBytes& row) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < row.bytes.size(); ++i) {
    if (i)
      out += ' ';
    bool address = i < row.addresses.size() && row.addresses[i] != AddressKind::None;
    out += address ? '?' : hex[row.bytes[i] >> 4];
    out += address ? '?' : hex[row.bytes[i] & 15];
  }
  return out;
}

} // namespace sim::game
