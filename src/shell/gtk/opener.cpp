#include <gio/gio.h>

#include "shell/gtk/facilities.hpp"

namespace veyrola::shell::gtk {
namespace {

// Opens URLs with the desktop's default handler (the system browser for web addresses).
class GioOpener final : public Opener {
 public:
  Status open_url(std::string_view url) override {
    GError* error = nullptr;
    std::string u(url);
    if (!g_app_info_launch_default_for_uri(u.c_str(), nullptr, &error)) {
      std::string text = error ? error->message : "the URL could not be opened";
      g_clear_error(&error);
      return fail(text);
    }
    return {};
  }
};

}  // namespace

std::unique_ptr<Opener> make_opener() { return std::make_unique<GioOpener>(); }

}  // namespace veyrola::shell::gtk
