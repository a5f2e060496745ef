#pragma once
// Page calls: what a page asks of the native side through the bridge, answered exactly once.
// `GtkShellApp::handle_page_call` (defined in page_calls.cpp) checks the call against the grants,
// serves the shell's own commands from a table and hands the rest to the program's command
// handler; a BridgeResponder carries the answer back to the page.
#include <atomic>
#include <string>

#include "shell/app.hpp"

typedef struct _WebKitScriptMessageReply WebKitScriptMessageReply;
typedef struct _JSCContext JSCContext;

namespace veyrola::shell::gtk {

// Answers one page call through WebKit's reply object, from any thread, exactly once.
class BridgeResponder final : public Responder {
 public:
  BridgeResponder(WebKitScriptMessageReply* reply, JSCContext* js, std::string command);
  ~BridgeResponder() override;
  void resolve(const Json& value) override;
  void reject(const Json& value) override;

 private:
  void send(bool ok, const Json& value);

  WebKitScriptMessageReply* reply_;
  JSCContext* js_;
  std::string command_;
  std::atomic<bool> answered_{false};
};

}  // namespace veyrola::shell::gtk
