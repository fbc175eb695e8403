// Notices posted from several threads while the render thread draws them: every frame shows whole
// texts, in each poster's order, as many as were queued; the last frame shows exactly the queue.

#include "tests/ui/hud_fixture.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace rubble::test {

namespace {

constexpr int kPosters = 4;
constexpr int kLeastPerPoster = 64;

// Long enough to live outside the string's own bytes: a torn copy would show.
std::string noticeText(int poster, int n) {
  char text[128];
  std::snprintf(text, sizeof text, "Structural failure: poster %d notice %d - the chunks break off in a long cascade",
                poster, n);
  return text;
}

// The poster and number of a drawn notice; false when it is not a whole notice text.
bool parseNotice(const std::string& drawn, int& poster, int& n) {
  char tail[96] = {};
  if (std::sscanf(drawn.c_str(), "Structuralfailure:poster%dnotice%d%95s", &poster, &n, tail) != 3)
    return false;
  return drawn == withoutSpaces(noticeText(poster, n));
}

} // namespace

TEST_F(HudFrame, NoticesPostedFromManyThreadsDrawWholeAndInOrder) {
  std::atomic<bool> stop{false};
  std::atomic<int> posted{0};
  std::vector<std::thread> posters;
  for (int t = 0; t < kPosters; ++t)
    posters.emplace_back([&, t] {
      // Each poster gets its share in even when the machine starts it late.
      for (int n = 0; !stop.load() || n < kLeastPerPoster; ++n) {
        postNotice(noticeText(t, n));
        posted.fetch_add(1);
        if (n % 8 == 0)
          std::this_thread::yield();
      }
    });

  // Frames go on until the posters are well under way, however late they start.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  int frames = 0;
  while (std::chrono::steady_clock::now() < end && (frames < 200 || posted.load() < kPosters * kLeastPerPoster)) {
    const int before = posted.load();
    const std::vector<std::string> shown = draw().textsIn(ui::kNoticeTextColour);
    ++frames;
    ASSERT_LE(shown.size(), kMaxNotices);
    ASSERT_GE(shown.size(), std::min<std::size_t>(kMaxNotices, static_cast<std::size_t>(before)))
        << "a queued notice went missing in frame " << frames;
    int last[kPosters] = {-1, -1, -1, -1};
    for (const std::string& text : shown) {
      int poster = -1, n = -1;
      ASSERT_TRUE(parseNotice(text, poster, n)) << "a torn text in frame " << frames << ": " << text;
      ASSERT_TRUE(poster >= 0 && poster < kPosters);
      ASSERT_GT(n, last[poster]) << "a poster's notices out of order in frame " << frames;
      last[poster] = n;
    }
  }
  stop.store(true);
  for (std::thread& t : posters)
    t.join();

  std::vector<std::string> queued;
  {
    ModStatus& s = modStatus();
    std::lock_guard guard(s.lock);
    for (const Notice& notice : s.notices)
      queued.push_back(withoutSpaces(notice.text));
  }
  EXPECT_EQ(queued.size(), kMaxNotices);
  EXPECT_EQ(draw().textsIn(ui::kNoticeTextColour), queued) << "the last frame shows the queue as it is";
  EXPECT_GT(frames, 10);
}

} // namespace rubble::test
