#pragma once
// How the benchmarks call the native side from the page, the way the page library does.
#include <string>

namespace veyrola::bench {

// One app_env call as the page library makes it: main world → relay → native side → back.
inline const std::string kRelayedAppEnvCall =
    "new Promise((resolve) => { const id = String(Math.floor(Math.random() * 1e9)); const on = (e) => { "
    "if (typeof e.detail !== 'string' || !e.detail.startsWith(id + ' ')) return; "
    "document.removeEventListener('vyr-reply', on); resolve(JSON.parse(e.detail.slice(id.length + 1)).value); }; "
    "document.addEventListener('vyr-reply', on); document.dispatchEvent(new CustomEvent('vyr-invoke', "
    "{detail: id + ' ' + JSON.stringify({cmd: 'app_env', args: {}})})); })";

}  // namespace veyrola::bench
