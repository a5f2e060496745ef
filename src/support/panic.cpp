#include "support/panic.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "support/log.hpp"

namespace veyrola {

void panic(std::string text, std::source_location where) { throw Panic(std::move(text), where); }

std::string describe_panic(std::exception_ptr error) {
  if (!error) return "explicit abort";
  try {
    std::rethrow_exception(error);
  } catch (const Panic& p) {
    auto loc = fmt::format("{}:{}:{}", p.where().file_name(), p.where().line(), p.where().column());
    return p.text().empty() ? loc : fmt::format("{}:\n{}", loc, p.text());
  } catch (const std::exception& e) {
    return fmt::format("<unknown location>:\n{}", e.what());
  } catch (...) {
    return "<unknown location>:\nnon-standard exception";
  }
}

void panic_hook(std::string_view description) {
  if (!log::active()) return;
  log::error(log::target::lib, "PANIC: {}", description);
  log::flush();
}

void install_panic_hook() {
  std::set_terminate([] {
    panic_hook(describe_panic(std::current_exception()));
    std::_Exit(kFatalExitCode);
  });
}

}  // namespace veyrola
