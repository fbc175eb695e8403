// The host's eight page slots as siblings reach them through the API table: registration, handles
// and their generations, open state and the list of other pages.

#include "overlay/build_identity.h"
#include "overlay/overlay.h"
#include "overlay/page_registry.h"
#include "tests/overlay/test_page.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace rubble::test {
namespace {

using overlay::OverlayApi;
using overlay::PageDescV1;
using overlay::PageDescV2;

// Sets size to the whole version-2 struct, since smaller sizes are refused (111 is, 112 is not).
// The id pointer is stored as given, so the caller's string must live until RegisterPage has
// copied it into the slot.
PageDescV2 descV2(const char* id) {
  PageDescV2 d{};
  d.size = sizeof d;
  d.id = id;
  d.name = "A sibling";
  d.version = "1.0.5";
  d.folder = "KorvexSibling";
  return d;
}

// A version-1 descriptor carries no version or folder. Its size must be at least 80, because 79 is
// refused.
PageDescV1 descV1(const char* id) {
  PageDescV1 d{};
  d.size = sizeof d;
  d.id = id;
  d.name = "An older sibling";
  return d;
}

// The registry of a module that hosts: the table's entries work on it as a sibling would call them.
class PageRegistry : public ::testing::Test {
protected:
  // The overlay is one object for the whole process, so it is reset before anything else. The
  // state is then set to Hosting with the overlay enabled, because registration is refused while
  // Joined or DirectX 12. o.config points the overlay's own page at this fixture's page, and
  // logUsable lets the join message reach page's Log callback.
  void SetUp() override {
    resetOverlayState();
    o.config = page.config();
    o.logUsable.store(true);
    o.state.store(overlay::OverlayState::Hosting);
    o.overlayEnabled.store(true);
  }
  // Leaves the shared overlay Off and with empty slots for whatever test runs next.
  void TearDown() override {
    o.overlayEnabled.store(false);
    o.state.store(overlay::OverlayState::Off);
    resetOverlayState();
  }

  // The buffer is pre-filled with '#' so any byte the call does not write still shows. Capacity 0
  // still allocates one byte, so data() stays valid. std::string keeps a terminator after its
  // contents, so strlen stops even if nothing was written. The length returned must equal the text
  // actually written.
  std::string list(int capacity, int exclude = 0) {
    std::string buffer(static_cast<std::size_t>(std::max(capacity, 1)), '#');
    const int length = v2->ListOtherPages(buffer.data(), capacity, exclude);
    EXPECT_EQ(length, static_cast<int>(std::strlen(buffer.c_str()))) << "the result is what the buffer holds";
    return buffer.c_str();
  }

  // A reference to the process-wide overlay that every table entry acts on.
  overlay::Overlay& o = overlay::overlay();
  TestPage page;
  // Both tables are fetched once per fixture; the table test shows each version always returns the
  // same pointer.
  const OverlayApi* v1 = overlay::overlayApiTable(1);
  const OverlayApi* v2 = overlay::overlayApiTable(2);
};

// Each table reports size 72, its own version, the fixed magic value and a zero reserved field,
// and all seven entries are non-null.
TEST(OverlayApiTable, EachVersionIsOneFilledTableForEver) {
  for (int version : {1, 2}) {
    const OverlayApi* table = overlay::overlayApiTable(version);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table, overlay::overlayApiTable(version));
    EXPECT_EQ(table->size, 72u);
    EXPECT_EQ(table->version, static_cast<std::uint32_t>(version));
    EXPECT_EQ(table->magic, 0xC3FA2C5Bu);
    EXPECT_EQ(table->reserved, 0u);
    for (auto entry : {reinterpret_cast<const void*>(table->IsHosting), reinterpret_cast<const void*>(table->RegisterPage),
                       reinterpret_cast<const void*>(table->UnregisterPage), reinterpret_cast<const void*>(table->IsPageOpen),
                       reinterpret_cast<const void*>(table->SetPageOpen), reinterpret_cast<const void*>(table->IsPresenting),
                       reinterpret_cast<const void*>(table->ListOtherPages)})
      EXPECT_NE(entry, nullptr);
  }
  // The two RegisterPage entries differ because they read descriptors of different layouts
  // (minimum 80 bytes against 112). Version 3 has no table.
  EXPECT_NE(overlay::overlayApiTable(1)->RegisterPage, overlay::overlayApiTable(2)->RegisterPage);
  EXPECT_EQ(overlay::overlayApiTable(3), nullptr);
}

TEST_F(PageRegistry, EightPagesFitTheNinthAndADuplicateIdAreRefused) {
  const std::string ids[8] = {"p0", "p1", "p2", "p3", "p4", "p5", "p6", "a-very-long-page-id-of-thirty-one-x"};
  PageDescV2 descs[8];
  for (int i = 0; i < 8; ++i) {
    descs[i] = descV2(ids[i].c_str());
    const int handle = v2->RegisterPage(&descs[i]);
    ASSERT_GT(handle, 0) << i;
    // The low four bits give the slot. Slots only run from 0 to 7, so bit 3 (value 8) is never set
    // in a valid handle; the stale-handle test relies on this to build a malformed one with `fresh
    // | 8`.
    EXPECT_EQ(handle & 15, i) << "the lowest free slot";
    EXPECT_EQ(handle & 8, 0);
  }
  PageDescV2 ninth = descV2("p8");
  // All eight slots are taken, so 0 means refused.
  EXPECT_EQ(v2->RegisterPage(&ninth), 0);

  // Free one slot: an id equal in its first 31 characters is still taken, another one is not.
  v2->UnregisterPage(o.slots[3].handle.load());
  // Slot ids keep 31 characters. This id matches slot 7's in those 31 characters, so it counts as
  // a duplicate and is refused.
  PageDescV2 sameStart = descV2("a-very-long-page-id-of-thirty-one-y");
  EXPECT_EQ(v2->RegisterPage(&sameStart), 0);
  PageDescV2 sameId = descV2("p0");
  EXPECT_EQ(v2->RegisterPage(&sameId), 0);
  // The ninth page now fits, and it gets slot 3, the lowest free one.
  EXPECT_EQ(v2->RegisterPage(&ninth) & 15, 3);
  EXPECT_STREQ(o.slots[7].id, "a-very-long-page-id-of-thirty-o") << "31 characters kept";
  EXPECT_TRUE(page.logged("in-game overlay: the 'p8' menu of another Korvex mod joined this overlay"));
}

// Covers, in order: descriptors below the minimum size for their version, a null descriptor, then
// the refusals while the game is on DirectX 12 or the overlay has only joined. The same descriptor
// is accepted once the state is back to Hosting. It is not a duplicate because every earlier
// attempt with it failed.
TEST_F(PageRegistry, RefusesShortDescriptorsAndAnyRegistrationWhileNotDrawing) {
  PageDescV2 d = descV2("short");
  d.size = 111;
  EXPECT_EQ(v2->RegisterPage(&d), 0);
  EXPECT_EQ(v2->RegisterPage(nullptr), 0);
  PageDescV1 old = descV1("old");
  old.size = 79;
  EXPECT_EQ(v1->RegisterPage(&old), 0);
  old.size = 80;
  EXPECT_GT(v1->RegisterPage(&old), 0);

  d.size = 112;
  o.directX12.store(true);
  EXPECT_EQ(v2->RegisterPage(&d), 0) << "an inert overlay takes no pages";
  o.directX12.store(false);
  o.state.store(overlay::OverlayState::Joined);
  EXPECT_EQ(v2->RegisterPage(&d), 0);
  EXPECT_EQ(v2->IsHosting(), 0);
  o.state.store(overlay::OverlayState::Hosting);
  EXPECT_EQ(v2->IsHosting(), 1);
  EXPECT_GT(v2->RegisterPage(&d), 0);
}

// A null id is stored as "?" and a null name as "". Version and folder are copied, and the scale
// starts at 1.0.
TEST_F(PageRegistry, CopiesTheTextsOfEachKindAndTheDescriptor) {
  PageDescV2 d = descV2(nullptr);
  d.name = nullptr;
  const int handle = v2->RegisterPage(&d);
  const overlay::PageSlot& slot = o.slots[handle & 15];
  EXPECT_STREQ(slot.id, "?");
  EXPECT_STREQ(slot.name, "");
  EXPECT_STREQ(slot.version, "1.0.5");
  EXPECT_STREQ(slot.folder, "KorvexSibling");
  EXPECT_EQ(slot.kind.load(), overlay::PageKind::V2);
  EXPECT_EQ(slot.scale, 1.0f);

  PageDescV1 old = descV1("old");
  const int oldHandle = v1->RegisterPage(&old);
  const overlay::PageSlot& oldSlot = o.slots[oldHandle & 15];
  EXPECT_EQ(oldSlot.kind.load(), overlay::PageKind::V1);
  EXPECT_STREQ(oldSlot.version, "") << "a version-1 page has no version or folder";
  // The slot keeps its own byte copy of the descriptor: after unregistering, that copy's size
  // reads 0 while `old` still holds 80.
  EXPECT_EQ(std::memcmp(&oldSlot.v1, &old, sizeof old), 0);
  EXPECT_EQ(oldSlot.v2.size, 0u) << "the other kinds' copies are zero";

  v1->UnregisterPage(oldHandle);
  EXPECT_EQ(oldSlot.v1.size, 0u);
  EXPECT_STREQ(oldSlot.own.id, "") << "the own configuration's texts become empty, never dangling";
}

// Every entry must ignore these handles: a stale one (same slot, older generation), 0, -1, one
// with bit 3 set, and fresh+1, which points at the next slot where no page is registered. After
// each one, the fresh page's slot must still be active.
TEST_F(PageRegistry, StaleAndMalformedHandlesAreIgnoredByEveryEntry) {
  PageDescV2 d = descV2("first");
  const int stale = v2->RegisterPage(&d);
  v2->UnregisterPage(stale);
  PageDescV2 again = descV2("second");
  const int fresh = v2->RegisterPage(&again);
  ASSERT_EQ(fresh & 15, stale & 15) << "the slot is reused";
  ASSERT_NE(fresh, stale) << "under a new generation";

  for (int handle : {stale, 0, -1, fresh | 8, fresh + 1}) {
    v2->SetPageOpen(handle, 1);
    EXPECT_FALSE(o.menuVisible.load()) << handle;
    EXPECT_EQ(v2->IsPageOpen(handle), 0) << handle;
    v2->UnregisterPage(handle);
    EXPECT_TRUE(o.slots[fresh & 15].active.load()) << handle;
  }
  v2->SetPageOpen(fresh, 1);
  EXPECT_EQ(v2->IsPageOpen(fresh), 1);
}

// With the counter preset to 0x7FFFFE, the next handle is 16 × 0x800000 = 0x8000000, which is slot
// 0 at the highest generation. The one after that is 16, generation 1 in slot 0, so the old handle
// no longer matches. The largest handle, 2^27, still fits a positive int.
TEST_F(PageRegistry, HandlesRecurOnlyAfterTwoToTheTwentyThirdRegistrations) {
  o.handleCounter = 0x7FFFFE;
  PageDescV2 d = descV2("wrap");
  const int last = v2->RegisterPage(&d);
  EXPECT_EQ(last, 16 * 0x800000) << "slot 0 of the last generation";
  v2->UnregisterPage(last);
  const int first = v2->RegisterPage(&d);
  EXPECT_EQ(first, 16) << "the generation counter wrapped to its first value";
  EXPECT_EQ(v2->IsPageOpen(last), 0);
}

// Kind decides what opening does. A version-1 page opens its own window and leaves the menu
// hidden. A version-2 page shows the menu, and requestedPage holds its slot index, not its handle.
TEST_F(PageRegistry, OpeningAndClosingFollowTheKindOfPage) {
  PageDescV2 d = descV2("menu");
  PageDescV1 old = descV1("old");
  const int menuPage = v2->RegisterPage(&d);
  const int ownWindow = v1->RegisterPage(&old);

  v2->SetPageOpen(ownWindow, 1);
  EXPECT_EQ(v2->IsPageOpen(ownWindow), 1);
  EXPECT_FALSE(o.menuVisible.load()) << "a version-1 page opens its own window, not the menu";

  v2->SetPageOpen(menuPage, 1);
  EXPECT_TRUE(o.menuVisible.load());
  EXPECT_EQ(o.requestedPage.load(), menuPage & 15);
  EXPECT_EQ(v2->IsPageOpen(menuPage), 1);

  // Closing a page the menu does not show leaves the menu alone.
  PageDescV2 other = descV2("other");
  const int otherPage = v2->RegisterPage(&other);
  v2->SetPageOpen(otherPage, 0);
  EXPECT_TRUE(o.menuVisible.load());
  v2->SetPageOpen(menuPage, 0);
  EXPECT_FALSE(o.menuVisible.load());
  EXPECT_EQ(v2->IsPageOpen(menuPage), 0);

  // Removing the page the menu shows leaves the menu without a current page.
  v2->SetPageOpen(menuPage, 1);
  // Set directly to stand for the menu currently showing this page, so that unregistering it must
  // reset currentPage to -1.
  o.currentPage.store(menuPage & 15);
  v2->UnregisterPage(menuPage);
  EXPECT_EQ(o.currentPage.load(), -1);
}

// Ids are joined with ", " in slot order, and the page whose handle is passed as exclude is
// skipped.
TEST_F(PageRegistry, ListsOtherPagesWithWholeIdsOnly) {
  PageDescV2 a = descV2("world");
  PageDescV2 b = descV2("ai");
  PageDescV2 c = descV2("voxel");
  const int world = v2->RegisterPage(&a);
  v2->RegisterPage(&b);
  v2->RegisterPage(&c);

  EXPECT_EQ(list(64), "world, ai, voxel");
  EXPECT_EQ(list(64, world), "ai, voxel");
  // "world, ai, voxel" is 16 characters, so with its terminator it needs 17 bytes. At 16 bytes
  // "voxel" is dropped whole, leaving "world, ai".
  EXPECT_EQ(list(17), "world, ai, voxel") << "exactly fits with its terminator";
  EXPECT_EQ(list(16), "world, ai") << "an id that does not fit whole is left out";
  EXPECT_EQ(list(6), "world");
  // "world" needs 6 bytes with its terminator, so 5 gives an empty list. A terminator is still
  // written at byte 0, since the '#' filling would otherwise show.
  EXPECT_EQ(list(5), "");
  EXPECT_EQ(list(1), "");

  char untouched = 'x';
  // With capacity 0, not even a terminator is written.
  EXPECT_EQ(v2->ListOtherPages(&untouched, 0, 0), 0);
  EXPECT_EQ(untouched, 'x');
  EXPECT_EQ(v2->ListOtherPages(nullptr, 16, 0), 0);
}

// With no overlay started, every query answers "off" or false and setOwnPageOpen changes nothing.
// tick and stop may still be called.
TEST(OverlayOff, AnswersWithoutAnOverlay) {
  resetOverlayState();
  EXPECT_STREQ(overlay::overlayStatusText(), "off");
  EXPECT_FALSE(overlay::isOwnPageOpen());
  EXPECT_FALSE(overlay::isOverlayPresenting());
  overlay::setOwnPageOpen(true);
  EXPECT_FALSE(overlay::overlay().menuVisible.load());
  char buffer[8] = "xxxxxxx";
  EXPECT_EQ(overlay::listOtherMenus(buffer, sizeof buffer), 0);
  // The buffer started as "xxxxxxx", so an empty string proves a terminator was written at byte 0
  // alongside the 0 result.
  EXPECT_STREQ(buffer, "");
  overlay::overlayTick(); // nothing to watch
  overlay::stopOverlay();
  EXPECT_EQ(overlay::overlay().state.load(), overlay::OverlayState::Off);
}

} // namespace
} // namespace rubble::test
