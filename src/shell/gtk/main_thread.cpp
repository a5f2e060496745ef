#include "shell/gtk/main_thread.hpp"

#include <thread>

#include <glib.h>

namespace veyrola::shell::gtk {
namespace {
std::thread::id g_main_id;

gboolean run_posted(gpointer data) {
  auto* work = static_cast<std::function<void()>*>(data);
  (*work)();
  return G_SOURCE_REMOVE;
}
void free_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }
}  // namespace

void mark_main_thread() { g_main_id = std::this_thread::get_id(); }
bool is_main_thread() { return std::this_thread::get_id() == g_main_id; }

void post(std::function<void()> work) {
  if (is_main_thread()) {
    work();
    return;
  }
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(work)), free_posted);
}

}  // namespace veyrola::shell::gtk
