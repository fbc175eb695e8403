/*
 * Recognises the --online flag and turns the word after it into a session mode. It returns how
 * many arguments it used, so the caller's argument loop can step past them.
 */
#include "tools/korvex-sim/online_options.h"

#include <string_view>

namespace korvex_sim {

const char* onlineOptionsHelp() {
  return "  --online MODE    play in an online session: host (a listen server) or client\n";
}

int takeOnlineOption(int argc, char** argv, int i, sim::game::NetMode& mode, std::string& error) {
  if (std::string_view(argv[i]) != "--online")
    return 0;
  // When --online is the last argument, the value reads as empty, which selects the "needs host or
  // client" message.
  const std::string_view value = i + 1 < argc ? std::string_view(argv[i + 1]) : std::string_view();
  if (value == "host") {
    mode = sim::game::NetMode::ListenServer;
  } else if (value == "client") {
    mode = sim::game::NetMode::Client;
  } else {
    error = value.empty() ? "--online needs host or client" : "--online takes host or client, not " + std::string(value);
    return -1;
  }
  return 2;
}

} // namespace korvex_sim
