#pragma once
// The name a desktop portal knows the program by. xdg-desktop-portal (1.16) gives a program that is
// not sandboxed the app id it reads from the systemd unit the program runs in: a desktop launcher
// starts each program in a scope `app-[<launcher>-]<app id>-<random>.scope`, and the app id is a
// reverse-domain name. Other units (a terminal's, a login session's) give none.
#include <string>
#include <string_view>

namespace veyrola::shell {

// The app id in a unit's name, or "" where it carries none.
std::string app_id_of_unit(std::string_view unit);
// The unit in the text of /proc/<pid>/cgroup (the last part of the unified hierarchy's path), or "".
std::string unit_of_cgroup(std::string_view cgroup);

}  // namespace veyrola::shell
