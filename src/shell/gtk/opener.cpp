#include <gio/gio.h>

#include "shell/gtk/facilities.hpp"
#include "shell/gtk/gobject_ptr.hpp"

namespace veyrola::shell::gtk {
namespace {

// Opens URLs with the desktop's default handler (the system browser for web addresses).
class GioOpener final : public Opener {
 public:
  Status open_url(std::string_view url) override {
    GError* raw = nullptr;
    std::string u(url);
    if (!g_app_info_launch_default_for_uri(u.c_str(), nullptr, &raw)) {
      GErrorPtr error(raw);
      return fail(error ? error->message : "the URL could not be opened");
    }
    return {};
  }
};

}  // namespace

std::unique_ptr<Opener> make_opener() { return std::make_unique<GioOpener>(); }

}  // namespace veyrola::shell::gtk
