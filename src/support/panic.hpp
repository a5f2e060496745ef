#pragma once
// Panics are the program's fatal errors: a `Panic` thrown by `panic()`, or any other exception
// that nothing caught. The hook logs "PANIC: {}" at Error level (only once logging is active,
// never on standard error) with where it happened and its text.
#include <exception>
#include <source_location>
#include <string>
#include <string_view>

namespace veyrola {

class Panic : public std::exception {
 public:
  Panic(std::string text, std::source_location where) : text_(std::move(text)), where_(where) {}
  const char* what() const noexcept override { return text_.c_str(); }
  const std::string& text() const { return text_; }
  const std::source_location& where() const { return where_; }

 private:
  std::string text_;
  std::source_location where_;
};

[[noreturn]] void panic(std::string text, std::source_location where = std::source_location::current());

// "file:line:column:\ntext" for a Panic; other exceptions carry no location of their own.
std::string describe_panic(std::exception_ptr error);

// Logs one panic record (no-op before logging is active). Safe from any thread.
void panic_hook(std::string_view description);

// Installs the process-wide handler: any uncaught exception is passed to `panic_hook`, and the
// process ends with exit code 101. Nothing is printed to standard error.
void install_panic_hook();

inline constexpr int kFatalExitCode = 101;

}  // namespace veyrola
