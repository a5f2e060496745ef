#pragma once
// The application builder: the facilities in the order they are added, the setup hook and the
// command dispatcher. A backend (shell/gtk) turns it into a running application.
#include <functional>
#include <string>
#include <vector>

#include "shell/app.hpp"
#include "support/log.hpp"

namespace veyrola::shell {

using SecondInstanceHandler = std::function<void(App&, std::vector<std::string> argv, std::string cwd)>;

enum class Facility { SingleInstance, Logging, Store, Opener, GlobalShortcut, Autostart, Updater, Process };

struct Builder {
  std::vector<Facility> facilities;  // in the order added; each is set up in that order
  SecondInstanceHandler on_second_instance;
  log::Config logging;
  std::vector<std::string> autostart_args;
  SetupHook setup_hook;
  InvokeHandler invoke_handler;

  Builder& single_instance(SecondInstanceHandler handler) {
    facilities.push_back(Facility::SingleInstance);
    on_second_instance = std::move(handler);
    return *this;
  }
  Builder& log(log::Config config) {
    facilities.push_back(Facility::Logging);
    logging = std::move(config);
    return *this;
  }
  Builder& store() { return add(Facility::Store); }
  Builder& opener() { return add(Facility::Opener); }
  Builder& global_shortcut() { return add(Facility::GlobalShortcut); }
  Builder& autostart(std::vector<std::string> args) {
    autostart_args = std::move(args);
    return add(Facility::Autostart);
  }
  Builder& updater() { return add(Facility::Updater); }
  Builder& process() { return add(Facility::Process); }
  Builder& setup(SetupHook hook) {
    setup_hook = std::move(hook);
    return *this;
  }
  Builder& on_invoke(InvokeHandler handler) {
    invoke_handler = std::move(handler);
    return *this;
  }

 private:
  Builder& add(Facility f) {
    facilities.push_back(f);
    return *this;
  }
};

}  // namespace veyrola::shell
