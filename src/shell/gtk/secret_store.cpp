// The credential store on the Secret Service (gnome-keyring, KeePassXC, …) through libsecret.
// An item is found by its attributes service and account alone, whatever schema wrote it.
#include <libsecret/secret.h>

#include <fmt/format.h>

#include "shell/gtk/facilities.hpp"
#include "shell/gtk/gobject_ptr.hpp"

namespace veyrola::shell::gtk {
namespace {

// SecretValue is a reference-counted boxed type and not a GObject, so it needs its own unref call.
struct ValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
// Frees the list cells and drops the reference held on each item. An empty GList is a null
// pointer, for which unique_ptr doesn't run the deleter.
struct ItemListFree {
  void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};
using ErrorPtr = GErrorPtr;
using ServicePtr = GObjectPtr<SecretService>;
using HashPtr = GHashTablePtr;
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;
using ItemList = std::unique_ptr<GList, ItemListFree>;

const SecretSchema* schema() {
  // The flag leaves the schema name out of the match, so the two attributes decide alone. The
  // entry with a null name ends the attribute list. The schema is static because libsecret gets a
  // pointer to it on every call.
  static const SecretSchema s = {
      "com.korvane.veyrola.Credential",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

// Gives "domain error code: message". A null message becomes an empty string, since fmt throws on
// a null C string.
std::string os_text(const GError* e) {
  return fmt::format("{} error {}: {}", g_quark_to_string(e->domain), e->code, e->message ? e->message : "");
}

// The store cannot be reached at all (no session bus, no Secret Service, a locked collection whose
// unlock prompt was dismissed): nothing to keep credentials in, like a missing logon session.
CredentialError no_access(const GError* e) {
  return {CredentialErrorKind::NoStorageAccess, fmt::format("Couldn't access platform secure storage: {}", e->message), os_text(e)};
}

bool store_unreachable(const GError* e) {
  // An error code has meaning only within its domain, so the domain is tested first. Other
  // libsecret errors, a missing object among them, answer false here and are sorted out by
  // from_gerror.
  if (e->domain == SECRET_ERROR) return e->code == SECRET_ERROR_IS_LOCKED;
  if (e->domain == G_IO_ERROR) return e->code == G_IO_ERROR_CANCELLED;  // an unlock prompt dismissed
  if (e->domain != G_DBUS_ERROR) return false;
  // These are the cases of no bus, no owner of the service's name, a refused connection or a
  // service that couldn't be started. Another bus error, such as a reply that timed out, falls to
  // the default and ends up as a platform failure.
  switch (e->code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_NO_SERVER:
    case G_DBUS_ERROR_DISCONNECTED:
    case G_DBUS_ERROR_ACCESS_DENIED:
    case G_DBUS_ERROR_AUTH_FAILED:
    case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
    case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
    case G_DBUS_ERROR_SPAWN_FAILED: return true;
    default: return false;
  }
}

// Maps the store's errors onto the seven kinds; what is neither "cannot reach the store" nor
// "no such item" is a platform failure.
CredentialError from_gerror(const GError* e) {
  if (store_unreachable(e)) return no_access(e);
  // An item can vanish between the search and the call made on it; that is reported like a search
  // that found nothing.
  if (e->domain == SECRET_ERROR && e->code == SECRET_ERROR_NO_SUCH_OBJECT)
    return {CredentialErrorKind::NoEntry, "No matching entry found in secure storage", {}};
  return {CredentialErrorKind::Platform, fmt::format("Platform secure storage failure: {}", e->message), os_text(e)};
}

CredentialError no_entry() { return {CredentialErrorKind::NoEntry, "No matching entry found in secure storage", {}}; }
CredentialError ambiguous(guint n) {
  return {CredentialErrorKind::Ambiguous, fmt::format("Entry is matched by {} credentials", n), {}};
}

// One service and account pair. No item is kept between calls: each operation searches again, so
// it sees what other programs changed in the meantime, and passes on the search's NoEntry or
// Ambiguous error.
class SecretEntry final : public CredentialEntry {
 public:
  SecretEntry(ServicePtr service, std::string service_name, std::string account, std::string version)
      : service_(std::move(service)), service_name_(std::move(service_name)), account_(std::move(account)),
        version_(std::move(version)) {}

  CredentialResult<std::string> get_secret() override {
    // Without SECRET_SEARCH_ALL libsecret returns one match at most, and a twin would go
    // unnoticed. SECRET_SEARCH_UNLOCK may put a prompt before the user, and this thread waits
    // until it is answered.
    auto items = search(SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS));
    if (!items) return std::unexpected(items.error());
    // Borrowed from the list, so it is valid only while `items` lives. A successful search has
    // exactly one element, hence no check for an empty list.
    auto* item = static_cast<SecretItem*>(items->get()->data);
    ValuePtr value(secret_item_get_secret(item));
    // The search can succeed without the secret having come along, for instance when the item
    // stayed locked. The explicit load then either brings it or gives the error that explains why
    // not.
    if (!value) {
      GError* raw = nullptr;
      if (!secret_item_load_secret_sync(item, nullptr, &raw)) {
        ErrorPtr e(raw);
        return std::unexpected(e ? from_gerror(e.get()) : no_entry());
      }
      // The load stores the secret in the item and returns only success, so it has to be fetched
      // again.
      value.reset(secret_item_get_secret(item));
      if (!value) return std::unexpected(no_entry());
    }
    gsize length = 0;
    // The bytes belong to `value` and are copied into the returned string before it is released.
    // The length is passed along, so a NUL byte inside the secret fails the UTF-8 check instead of
    // cutting the text short.
    const gchar* bytes = secret_value_get(value.get(), &length);
    if (!g_utf8_validate(bytes, static_cast<gssize>(length), nullptr))
      return std::unexpected(CredentialError{CredentialErrorKind::BadEncoding, "Data is not UTF-8 encoded", {}});
    return std::string(bytes, length);
  }

  CredentialResult<void> set_secret(std::string_view secret) override {
    if (auto e = check_credential_secret(secret)) return std::unexpected(*e);
    // The old secret isn't needed here, so the search doesn't load it.
    auto items = search(SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK));
    // NoEntry is the one error that lets the call go on, to create the item. With two matches
    // nothing is written, as there is no telling which one is meant.
    if (!items && items.error().kind != CredentialErrorKind::NoEntry) return std::unexpected(items.error());
    // The size is given because a string_view need not end in a NUL; libsecret makes its own copy
    // of the bytes.
    ValuePtr value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
    GError* raw = nullptr;
    if (items) {
      // The one item is replaced where it is, whichever collection holds it: storing into the
      // default collection would add a twin and make every later lookup ambiguous.
      if (!secret_item_set_secret_sync(static_cast<SecretItem*>(items->get()->data), value.get(), nullptr, &raw)) {
        ErrorPtr e(raw);
        return std::unexpected(e ? from_gerror(e.get()) : CredentialError{CredentialErrorKind::Platform, "Platform secure storage failure", {}});
      }
      return {};
    }
    HashPtr attrs = attributes();
    // The label is for people looking through their keyring and plays no part in the search. It is
    // written only on creation: an item first stored by version 1.0 still says "v1.0" after
    // version 1.1 has replaced its secret.
    std::string label = fmt::format("Veyrola session ({} v{})", service_name_, version_);
    if (!secret_service_store_sync(service_.get(), schema(), attrs.get(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                   value.get(), nullptr, &raw)) {
      ErrorPtr e(raw);
      return std::unexpected(e ? from_gerror(e.get()) : CredentialError{CredentialErrorKind::Platform, "Platform secure storage failure", {}});
    }
    return {};
  }

  // Deleting what isn't there gives NoEntry rather than success, and with several matches none is
  // deleted.
  CredentialResult<void> delete_secret() override {
    auto items = search(SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK));
    if (!items) return std::unexpected(items.error());
    GError* raw = nullptr;
    if (!secret_item_delete_sync(static_cast<SecretItem*>(items->get()->data), nullptr, &raw)) {
      ErrorPtr e(raw);
      return std::unexpected(e ? from_gerror(e.get()) : no_entry());
    }
    return {};
  }

 private:
  // The table holds plain pointers into this entry's strings and frees none of them, so it must
  // not outlive the entry. The casts only satisfy GLib's signature.
  HashPtr attributes() const {
    HashPtr attrs(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(attrs.get(), const_cast<char*>("service"), const_cast<char*>(service_name_.c_str()));
    g_hash_table_insert(attrs.get(), const_cast<char*>("account"), const_cast<char*>(account_.c_str()));
    return attrs;
  }

  // Exactly one matching item, or no_entry / ambiguous / the store's error.
  CredentialResult<ItemList> search(SecretSearchFlags flags) {
    HashPtr attrs = attributes();
    GError* raw = nullptr;
    ItemList items(secret_service_search_sync(service_.get(), schema(), attrs.get(), flags, nullptr, &raw));
    // A null list means "no match" as well as "failed"; only the GError tells them apart, so it is
    // examined before the count.
    if (raw) {
      ErrorPtr e(raw);
      return std::unexpected(from_gerror(e.get()));
    }
    guint n = g_list_length(items.get());
    if (n == 0) return std::unexpected(no_entry());
    if (n > 1) return std::unexpected(ambiguous(n));
    return items;
  }

  ServicePtr service_;
  std::string service_name_;
  std::string account_;
  std::string version_;
};

// Making the store contacts nothing; a missing Secret Service first shows when entry() is called.
class SecretServiceStore final : public CredentialStore {
 public:
  explicit SecretServiceStore(std::string version) : version_(std::move(version)) {}

  CredentialResult<std::unique_ptr<CredentialEntry>> entry(std::string_view service, std::string_view account) override {
    if (auto e = check_credential_names(service, account)) return std::unexpected(*e);
    GError* raw = nullptr;
    // Opening the session here makes an unreachable service fail now, not at the first read or
    // write. Whatever the error, it is reported as NoStorageAccess, without the sorting of
    // from_gerror.
    ServicePtr s(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw));
    if (!s) {
      ErrorPtr e(raw);
      // no_access reads the error's fields, so a failure that came without a GError is answered
      // separately.
      if (!e) return std::unexpected(CredentialError{CredentialErrorKind::NoStorageAccess, "Couldn't access platform secure storage", {}});
      return std::unexpected(no_access(e.get()));
    }
    // The entry gets its own copies of the names and the version and its own reference to the
    // service, so it may outlive this store and the caller's strings.
    return std::make_unique<SecretEntry>(std::move(s), std::string(service), std::string(account), version_);
  }

 private:
  std::string version_;
};

}  // namespace

std::unique_ptr<CredentialStore> make_credential_store(std::string version) {
  return std::make_unique<SecretServiceStore>(std::move(version));
}

}  // namespace veyrola::shell::gtk
