/*
 * Converts the settings record to and from JSON and brings changes onto disk in order. One generic
 * reader walks tables of fields, so objects and arrays share their rules and errors carry the path
 * of the bad field. A change is made under the settings lock, copied with a rising revision and
 * given to SettingsWriter, where one drain at a time writes the newest copy and answers the
 * callers it covers. The writer's mutex guards its bookkeeping and is not held during a write or a
 * callback.
 */
#include "app/settings.hpp"

#include <algorithm>
#include <expected>
#include <future>
#include <span>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "app/state.hpp"
#include "shell/app.hpp"
#include "support/json_read.hpp"
#include "support/log.hpp"

namespace veyrola::app {
namespace {

using Json = nlohmann::ordered_json;

// A rejection and where it happened ("hotkeys.mute"; empty for the record itself).
struct ReadError {
  std::string reason;
  // Filled from the inside out: a bad `mute` starts with an empty path, becomes "mute" in the
  // hotkeys record and "hotkeys.mute" in the settings record.
  std::string where;
};
template <class T>
using Read = std::expected<T, ReadError>;

std::string to_text(const ReadError& e) {
  return e.where.empty() ? e.reason : fmt::format("{} at `{}`", e.reason, e.where);
}

// One field of a record: its key, whether a record without it is invalid, and how its value is
// read into the record. Fields are listed in declared order (the array form's positions).
template <class Record>
struct Field {
  std::string_view name;
  // Required fields must stand before optional ones in a table, since the array form only compares
  // its length with the number of required fields.
  bool required;
  Read<void> (*read)(Record&, const Json&);
};

// Member and reader are template arguments, so each instance is a plain function that fits
// `Field::read`. The error of `read_hotkeys` already carries a path and passes through; a plain
// error text is wrapped with an empty path.
template <class Record, auto Member, auto Reader>
Read<void> read_into(Record& record, const Json& value) {
  auto v = Reader(value);
  if (!v) {
    if constexpr (std::is_same_v<typename decltype(v)::error_type, ReadError>) return std::unexpected(v.error());
    else return std::unexpected(ReadError{v.error(), {}});
  }
  record.*Member = std::move(*v);
  return {};
}

// Reads a record in either shape.
template <class Record>
Read<Record> read_record(const Json& value, std::string_view type_name, std::span<const Field<Record>> fields) {
  // Starts from the default member values, which an absent optional field keeps.
  Record record{};
  auto at = [](const Field<Record>& f, ReadError e) {
    e.where = e.where.empty() ? std::string(f.name) : fmt::format("{}.{}", f.name, e.where);
    return std::unexpected(std::move(e));
  };
  auto rejected = [](std::string reason) { return std::unexpected(ReadError{std::move(reason), {}}); };
  if (value.is_object()) {
    std::vector<bool> seen(fields.size(), false);
    for (auto it = value.begin(); it != value.end(); ++it) {
      for (std::size_t i = 0; i < fields.size(); ++i) {
        // Unknown keys match no field and are skipped. A key present with null still goes to its
        // reader, so null is not the same as leaving the key out.
        if (fields[i].name != it.key()) continue;
        if (auto r = fields[i].read(record, it.value()); !r) return at(fields[i], r.error());
        seen[i] = true;
        break;
      }
    }
    for (std::size_t i = 0; i < fields.size(); ++i)
      if (fields[i].required && !seen[i]) return rejected(fmt::format("missing field `{}`", fields[i].name));
    return record;
  }
  if (value.is_array()) {
    std::size_t required = 0;
    for (const auto& f : fields) required += f.required ? 1 : 0;
    // Elements are read before the length is checked, so a bad element is reported ahead of a
    // wrong length. Hotkeys has five fields, three of them required: an array of four leaves
    // `volume_down` at its default, while two or six elements are rejected.
    for (std::size_t i = 0; i < fields.size() && i < value.size(); ++i)
      if (auto r = fields[i].read(record, value[i]); !r) return at(fields[i], r.error());
    if (value.size() < required)
      return rejected(
          fmt::format("invalid length {}, expected {} with {} elements", value.size(), type_name, fields.size()));
    if (value.size() > fields.size())
      return rejected(fmt::format("invalid length {}, expected fewer elements in array", value.size()));
    return record;
  }
  return rejected(json_read::invalid_type(value, type_name));
}

Read<Hotkeys> read_hotkeys(const Json& value) {
  static constexpr Field<Hotkeys> fields[] = {
      {"toggle_overlay", true, read_into<Hotkeys, &Hotkeys::toggle_overlay, json_read::read_string>},
      {"mute", true, read_into<Hotkeys, &Hotkeys::mute, json_read::read_string>},
      {"back_to_settings", true, read_into<Hotkeys, &Hotkeys::back_to_settings, json_read::read_string>},
      {"volume_up", false, read_into<Hotkeys, &Hotkeys::volume_up, json_read::read_string>},
      {"volume_down", false, read_into<Hotkeys, &Hotkeys::volume_down, json_read::read_string>},
  };
  return read_record<Hotkeys>(value, "struct Hotkeys", fields);
}

// The keys must match the table in `read_hotkeys`: a required one spelled differently would make
// the stored record unreadable, and loading would fall back to the defaults.
Json hotkeys_to_json(const Hotkeys& h) {
  Json out = Json::object();
  out["toggle_overlay"] = h.toggle_overlay;
  out["mute"] = h.mute;
  out["back_to_settings"] = h.back_to_settings;
  out["volume_up"] = h.volume_up;
  out["volume_down"] = h.volume_down;
  return out;
}

// The store write itself: open by name, set the key, save. Error texts pass unchanged.
Status write_record(shell::App& app, const Settings& settings) {
  auto store = app.open_store(kSettingsStore);
  if (!store) return fail(store.error());
  (*store)->set(kSettingsKey, settings_to_json(settings));
  return (*store)->save();
}

}  // namespace

Settings default_settings() { return Settings{}; }

Result<Hotkeys> hotkeys_from_json(const Json& value) {
  auto read = read_hotkeys(value);
  if (!read) return fail(to_text(read.error()));
  return std::move(*read);
}

Result<Settings> settings_from_json(const Json& value) {
  // A new field belongs at the end and as optional; a required one would make records stored
  // without it be rejected whole.
  static constexpr Field<Settings> fields[] = {
      {"url", true, read_into<Settings, &Settings::url, json_read::read_string>},
      {"monitor_index", true, read_into<Settings, &Settings::monitor_index, json_read::read_u64>},
      {"muted", true, read_into<Settings, &Settings::muted, json_read::read_bool>},
      {"hotkeys", true, read_into<Settings, &Settings::hotkeys, read_hotkeys>},
      {"opacity", false, read_into<Settings, &Settings::opacity, json_read::read_u8>},
      {"volume", false, read_into<Settings, &Settings::volume, json_read::read_u8>},
      {"device_id", false, read_into<Settings, &Settings::device_id, json_read::read_string>},
      {"installed_tracked", false, read_into<Settings, &Settings::installed_tracked, json_read::read_bool>},
  };
  auto read = read_record<Settings>(value, "struct Settings", fields);
  if (!read) return fail(to_text(read.error()));
  return std::move(*read);
}

Json settings_to_json(const Settings& s) {
  Json out = Json::object();
  out["url"] = s.url;
  out["monitor_index"] = s.monitor_index;
  out["muted"] = s.muted;
  out["hotkeys"] = hotkeys_to_json(s.hotkeys);
  out["opacity"] = s.opacity;
  out["volume"] = s.volume;
  out["device_id"] = s.device_id;
  out["installed_tracked"] = s.installed_tracked;
  return out;
}

Settings load_settings(shell::App& app) {
  // Whatever fails before the migration yields the defaults, silently.
  Settings settings = [&] {
    // A change the program accepted and has not got onto disk yet is newer than the file.
    if (auto state = app.try_state<AppState>())
      if (auto unsaved = state->settings_writes.unsaved()) return std::move(*unsaved);
    auto store = app.open_store(kSettingsStore);
    if (!store) return default_settings();
    auto value = (*store)->get(kSettingsKey);
    if (!value || !(value->is_object() || value->is_array())) return default_settings();
    auto read = settings_from_json(*value);
    return read ? std::move(*read) : default_settings();
  }();
  // Applies to whichever copy was chosen above, also an unsaved one. Only the returned record
  // changes, so the file keeps F12 until a later write.
  if (settings.hotkeys.back_to_settings == "F12") {
    settings.hotkeys.back_to_settings = "F11";
    log::info(log::target::settings,
              "settings: migrating back_to_settings F12 -> F11 (F12 is debugger-reserved on Windows)");
  }
  return settings;
}

Status persist_settings(shell::App& app, const Settings& settings) {
  // Before AppState exists (start-up) there is a single writer; afterwards the copy takes its
  // place in the order of writes now.
  if (auto state = app.try_state<AppState>())
    return state->settings_writes.write(app, state->settings_writes.next_revision(), settings);
  return write_record(app, settings);
}

// Tags each caller with the revision whose write will answer it. If 6 and 7 arrive while 5 is
// being written, 7 replaces 6 in `queued_` and its write answers both; if 6 arrives while 7 is
// being written, it waits for 7.
void SettingsWriter::submit(shell::App& app, std::uint64_t revision, Settings copy, Done done) {
  bool start = false;
  {
    std::lock_guard lock(mutex_);
    if (revision <= saved_) {
      // A newer copy, which holds this change, is on disk already.
    } else {
      // Held apart from `queued_`, which is emptied when a write begins; this copy must stay until
      // it is on disk.
      if (!newest_ || revision > newest_->first) newest_.emplace(revision, copy);
      if (revision > submitted_) {
        submitted_ = revision;
        queued_.emplace(revision, std::move(copy));
      } else if (!writing_ && !queued_) {
        // The newer copy's write has ended without saving it: write the newest accepted copy,
        // which holds this change too.
        queued_ = newest_;
      }
      // A copy older than the newest submitted is carried by that one's write.
      waiting_.emplace_back(queued_ ? queued_->first : submitted_, std::move(done));
      // A moved-from function has unspecified content, so it is cleared to keep the check after
      // the lock from calling it.
      done = nullptr;
      // `writing_` is set under the same lock, so two submits cannot both start a drain. A running
      // drain finds the queued copy when its current write ends.
      start = !writing_ && queued_;
      if (start) writing_ = true;
    }
  }
  if (done) done({});
  // The writer lives in AppState; the task keeps it alive until it has finished.
  if (start) app.runtime().spawn_blocking([this, &app, keep = app.try_state<AppState>()] { drain(app); });
}

void SettingsWriter::drain(shell::App& app) {
  while (true) {
    std::pair<std::uint64_t, Settings> copy;
    {
      std::lock_guard lock(mutex_);
      // `queued_` must be filled here: a drain starts, and its loop repeats, only when a copy is
      // queued.
      copy = std::move(*queued_);
      queued_.reset();
    }
    Status written = write_record(app, copy.second);
    note_outcome(app, written);
    std::vector<Done> finished;
    bool last = false;
    {
      std::lock_guard lock(mutex_);
      if (written) {
        // If 7 was accepted while 5 was being written, `newest_` keeps 7. After a failed write
        // nothing is retried by itself; a later submit carries the change.
        saved_ = std::max(saved_, copy.first);
        if (newest_ && newest_->first <= saved_) newest_.reset();
      }
      // Callers are answered after a failed write too, with its error. Those tagged with a higher
      // revision stay for the queued copy.
      std::erase_if(waiting_, [&](auto& w) {
        if (w.first > copy.first) return false;
        finished.push_back(std::move(w.second));
        return true;
      });
      last = !queued_;
      // Checked and cleared in one locked step: a submit either leaves its copy for this loop or
      // comes later and starts a new drain.
      if (last) writing_ = false;
    }
    for (auto& done : finished) done(written);
    if (last) return;
  }
}

Status SettingsWriter::write(shell::App& app, std::uint64_t revision, Settings copy) {
  // Shared because std::function needs a copyable callable and a promise can only be moved. Do not
  // call this from a `done` callback: with another copy queued, the thread that has to write it
  // would be the one waiting here.
  auto outcome = std::make_shared<std::promise<Status>>();
  auto answer = outcome->get_future();
  submit(app, revision, std::move(copy), [outcome](const Status& s) { outcome->set_value(s); });
  return answer.get();
}

void SettingsWriter::note_outcome(shell::App& app, const Status& written) {
  const bool kept = written.has_value();
  // The exchange returns the previous state, so only a switch is reported: two failed writes in a
  // row log and emit once.
  if (kept_.exchange(kept) == kept) return;
  if (kept) log::info(log::target::settings, "settings: written again; changes are kept from here on");
  else
    log::warn(log::target::settings, "settings: cannot be written, changes last until the program ends: {}",
              written.error());
  (void)app.emit("settings-kept", Json(kept));
}

std::optional<Settings> SettingsWriter::unsaved() {
  std::lock_guard lock(mutex_);
  if (!newest_) return std::nullopt;
  return newest_->second;
}

Result<SettingsCopy> take_settings_change(AppState& state, const std::function<void(Settings&)>& change) {
  auto live = state.settings.lock();
  if (live.poisoned()) return fail("settings lock poisoned");
  change(*live);
  // The revision is drawn while the settings lock is still held, so a higher one means a copy that
  // contains every earlier change made this way. The writer relies on that when it lets a newer
  // copy replace an older one.
  return SettingsCopy{*live, state.settings_writes.next_revision()};
}

Status persist_settings(shell::App& app, AppState& state, const SettingsCopy& copy) {
  // Uses the revision stamped with the change: a fresh one would let a slow thread pass off an
  // older copy as the newest.
  return state.settings_writes.write(app, copy.revision, copy.settings);
}

Result<Settings> change_settings(shell::App& app, AppState& state, const std::function<void(Settings&)>& change) {
  auto copy = take_settings_change(state, change);
  if (!copy) return fail(copy.error());
  if (auto written = persist_settings(app, state, *copy); !written) return fail(written.error());
  return std::move(copy->settings);
}

void change_settings(shell::App& app, AppState& state, const std::function<void(Settings&)>& change, AfterWrite after) {
  auto copy = take_settings_change(state, change);
  if (!copy) return after(fail(copy.error()));
  // Kept because the settings move into the writer. `after` gets this caller's own copy, even if a
  // newer one was written in its place.
  Settings written = copy->settings;
  state.settings_writes.submit(app, copy->revision, std::move(copy->settings),
                               [after = std::move(after), written = std::move(written)](const Status& s) {
                                 if (!s) return after(fail(s.error()));
                                 after(written);
                               });
}

Status save_settings(shell::App& app, AppState& state, const Settings& settings) {
  auto replaced = change_settings(app, state, [&](Settings& live) { live = settings; });
  if (!replaced) return fail(replaced.error());
  return {};
}

void save_settings(shell::App& app, AppState& state, const Settings& settings, std::function<void(Status)> after) {
  // Capturing `settings` by reference is enough because the change runs before this call returns;
  // `after` can outlive the call, so it moves into the callback.
  change_settings(app, state, [&](Settings& live) { live = settings; }, [after = std::move(after)](Result<Settings> r) {
    if (!r) return after(fail(r.error()));
    after({});
  });
}

}  // namespace veyrola::app
