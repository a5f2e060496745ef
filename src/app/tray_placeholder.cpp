// PLACEHOLDER: replaced by the tray and second start.
#include "app/tray.hpp"
namespace veyrola::app {
Status build_tray(shell::App&) { return {}; }
void on_second_instance(shell::App&, std::vector<std::string>, std::string) {}
}  // namespace veyrola::app
