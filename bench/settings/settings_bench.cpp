// Reading the settings file at start-up happens under the file lock, before the game has a frame:
// whatever a corrupt file holds, it must read in time linear in its size. Each text here fills the
// 16 MiB limit with one kind of bad line (smaller sizes show the growth).

#include "settings/ini_file.h"
#include "settings/settings.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>

namespace {

using rubble::kMaxSettingsFileBytes;

// `line` repeated up to `size` bytes.
std::string repeated(const std::string& line, std::size_t size) {
  std::string text;
  text.reserve(size);
  while (text.size() + line.size() <= size)
    text += line;
  return text;
}

std::string defaultFile() {
  std::ifstream in(RUBBLE_SETTINGS_TEST_DATA "/default_settings.ini", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Kind {
  const char* name;
  std::string (*text)(std::size_t size);
};

const Kind kinds[] = {
    {"nah", [](std::size_t n) { return repeated("x=nah\n", n); }},
    {"nan", [](std::size_t n) { return repeated("x=nan\n", n); }},
    {"inf", [](std::size_t n) { return repeated("x=inf\n", n); }},
    {"none", [](std::size_t n) { return repeated("[Blast]\nBlastRadius = none\n", n); }},
    {"empty_key_and_value", [](std::size_t n) { return repeated("=\n", n); }},
    {"word", [](std::size_t n) { return repeated("Enabled = on\n", n); }},
    {"hex_without_digits", [](std::size_t n) { return repeated("x=0xZZ\n", n); }},
    {"out_of_float_range", [](std::size_t n) { return repeated("x=1e39\n", n); }},
    {"one_huge_number", [](std::size_t n) { return "[Blast]\nBlastRadius = " + std::string(n - 22, '9'); }},
    {"one_tiny_number", [](std::size_t n) { return "[Blast]\nBlastRadius = 0." + std::string(n - 25, '0') + "1"; }},
    {"valid_file_repeated", [](std::size_t n) { return repeated(defaultFile(), n); }},
};

void BM_ParseSettingsText(benchmark::State& state, const Kind& kind) {
  const std::string text = kind.text(static_cast<std::size_t>(state.range(0)));
  std::size_t warnings = 0;
  for (auto _ : state) {
    rubble::Settings s;
    rubble::SettingsWarnings w;
    benchmark::DoNotOptimize(rubble::parseSettingsText(text, s, &w));
    warnings = w.count;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["warnings"] = static_cast<double>(warnings);
}

const bool registered = [] {
  for (const Kind& kind : kinds)
    benchmark::RegisterBenchmark((std::string("BM_ParseSettingsText/") + kind.name).c_str(), BM_ParseSettingsText, kind)
        ->Arg(256 << 10)
        ->Arg(1 << 20)
        ->Arg(static_cast<std::int64_t>(kMaxSettingsFileBytes))
        ->Unit(benchmark::kMillisecond);
  return true;
}();

} // namespace
