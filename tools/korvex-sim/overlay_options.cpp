/*
 * Reads the overlay flags into an OverlayOptions and prepares a Windows folder under the game
 * directory. Steps from --input files and --key values are appended in command-line order, so
 * repeats accumulate, while a second --siblings replaces the first. The folder's font file is
 * copied from the first local font found, and the folder is then registered with the window layer.
 */
#include "tools/korvex-sim/overlay_options.h"

#include "sim/window/window.h"

#include <fstream>
#include <sstream>

namespace korvex_sim {

namespace {

namespace fs = std::filesystem;

// A font of this machine standing in for Segoe UI.
constexpr const char* kFontCandidates[] = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf",
};

// Parses into a local vector first, so a bad script leaves `steps` as it was; only a full parse is
// appended. Errors get the file name as a prefix.
bool readScript(const char* file, std::vector<InputStep>& steps, std::string& error) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    error = std::string("cannot read ") + file;
    return false;
  }
  std::stringstream text;
  text << in.rdbuf();
  std::vector<InputStep> read;
  if (!parseInputScript(text.str(), read, error)) {
    error = std::string(file) + ": " + error;
    return false;
  }
  steps.insert(steps.end(), read.begin(), read.end());
  return true;
}

} // namespace

const char* overlayOptionsHelp() {
  return "  --input FILE     scripted keyboard and mouse input (see tools/korvex-sim/input_script.h)\n"
         "  --key S:KEY      press KEY at S seconds (repeatable), e.g. --key 1:F6\n"
         "  --siblings LIST  install and switch on test builds of sibling mods: world, ai, hit, subs, input\n";
}

int takeOverlayOption(int argc, char** argv, int i, OverlayOptions& options, std::string& error) {
  const std::string name = argv[i];
  if (name != "--input" && name != "--key" && name != "--siblings")
    return 0;
  // All three options take a value, so the missing-value check is shared before dispatching on the
  // name.
  if (i + 1 >= argc) {
    error = name + " needs a value";
    return -1;
  }
  const char* value = argv[i + 1];
  if (name == "--input")
    return readScript(value, options.input, error) ? 2 : -1;
  if (name == "--key") {
    InputStep step;
    if (!parseKeyOption(value, step)) {
      error = std::string("--key takes SECONDS:KEY, not '") + value + "'";
      return -1;
    }
    options.input.push_back(step);
    return 2;
  }
  options.siblings = value;
  return 2;
}

void prepareWindowsFolder(const fs::path& game) {
  const fs::path windows = game / "Windows";
  const fs::path font = windows / "Fonts" / "segoeui.ttf";
  std::error_code ec;
  // An existing font is kept. Otherwise candidates are tried in order and only the first that
  // exists is copied. Filesystem errors go to `ec` and are not reported, so the folder is
  // registered even when no font could be copied.
  if (!fs::exists(font, ec)) {
    for (const char* candidate : kFontCandidates) {
      if (!fs::exists(candidate, ec))
        continue;
      fs::create_directories(font.parent_path(), ec);
      fs::copy_file(candidate, font, ec);
      break;
    }
  }
  sim::window::set_windows_directory(windows);
}

} // namespace korvex_sim
