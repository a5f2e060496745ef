#include "support/panic.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "support/log.hpp"

namespace veyrola {

namespace {
// The build folders sit inside the project, and a compiler cache hands the compiler paths relative
// to them ("../src/…"), which the build's prefix map does not catch; a record names the file from
// the project's root either way.
std::string_view project_relative(std::string_view file) {
  while (file.starts_with("../") || file.starts_with("./")) file.remove_prefix(file.find('/') + 1);
  return file;
}
}  // namespace

void panic(std::string text, std::source_location where) { throw Panic(std::move(text), where); }

std::string describe_panic(std::exception_ptr error) {
  if (!error) return "explicit abort";
  try {
    std::rethrow_exception(error);
  } catch (const Panic& p) {
    auto loc = fmt::format("{}:{}:{}", project_relative(p.where().file_name()), p.where().line(), p.where().column());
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
