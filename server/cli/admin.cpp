// The administrator's commands on the database: users, keys, seals, PFX
// files, page data, the log, documents, and copying into another database.
#include <algorithm>
#include <iostream>

#include "control/store/binary_page.h"
#include "control/store/pack.h"
#include "crypto/base64.h"
#include "crypto/certstore/cert_names.h"
#include "platform/crypto.h"
#include "platform/password_hash.h"
#include "platform/return_codes.h"
#include "platform/text/ansi.h"
#include "server/cli/cli.h"
#include "server/core/form.h"
#include "server/core/names.h"
#include "sources/server/requests.h"

namespace velumar::server::cli {
namespace {

// Converts between UTF-8, which the commands take and store, and code page 936. The byte limits
// below are counted in that code page rather than in UTF-8, where the same Chinese character takes
// three bytes instead of two. Built at the first call and shared from then on.
const text::AnsiCodec& Codec() {
  static const text::AnsiCodec codec(936);
  return codec;
}

// Holds the command's database open, with one connection, for as long as the object lives. Each
// command tests it straight after construction and returns Fail(db.error) if that fails, so
// `store` is dereferenced only when it is set.
struct Db {
  std::string error;  // before `store`, which is opened into it
  std::unique_ptr<Store> store;
  explicit Db(const Args& args) : store(OpenDatabase(args, 1, error)) {}
  explicit operator bool() const { return store != nullptr; }
};

// Takes the reason from the store itself, so call it right after the call that failed, on the same
// store. The result is Fail's 1, ready to be returned as the command's status.
int StoreFailure(Store& store, const char* what) {
  return Fail(std::string(what) + ": " + store.error());
}

// On a bad name the message is already printed and `status` holds the exit code, so the caller
// just returns it. On a good name `status` is left as it was. UserExists, SealExists, NewPassword
// and ReadCertificate follow the same convention.
bool CheckName(const std::string& what, const std::string& name, size_t maxBytes, int& status) {
  if (auto problem = NameProblem(name, maxBytes, Codec())) {
    status = Fail(what + " \"" + name + "\" " + *problem);
    return false;
  }
  return true;
}

// The password of `user add` and `user passwd`: a file's first line, or typed.
std::optional<SecretString> NewPassword(const Args& args, const std::string& user, int& status) {
  std::string error;
  std::optional<SecretString> password;
  if (auto file = args.Get("--password-file")) {
    password = ReadSecretLine(*file, error);
  } else {
    password = ReadTypedSecret("Password for " + user + ": ", error);
  }
  if (!password) {
    status = Fail(error);
    return std::nullopt;
  }
  // An empty first line or a bare Enter is refused here. An account without a password is made
  // only on purpose, with --no-password in `user add`.
  if (password->empty()) {
    status = Fail("the password for " + user + " is empty");
    return std::nullopt;
  }
  // Measured after conversion, because the limit applies to code page bytes: 255 two-byte
  // characters make 510 and pass, 256 make 512 and are refused, although in UTF-8 even the first
  // would be 765 bytes.
  if (Codec().FromUtf8(password->str()).size() > 511) {
    status = Fail("the password for " + user + " is longer than the control sends (511 bytes)");
    return std::nullopt;
  }
  return password;
}

// A missing user is not a store error: FindUser then returns kOk and leaves the optional empty.
// The two cases therefore print different messages, but both end in false with `status` set.
bool UserExists(Store& store, const std::string& name, int& status) {
  std::optional<UserRow> user;
  if (store.FindUser(name, user) != rc::kOk) {
    status = StoreFailure(store, "reading users");
    return false;
  }
  if (!user) {
    status = Fail("no user \"" + name + "\"");
    return false;
  }
  return true;
}

// ---- users ----

int UserAdd(const Args& args) {
  const std::string& name = args.positional[0];
  int status = 0;
  if (!CheckName("user name", name, kNameBytes, status)) return status;
  // Refused before the database is opened. Giving neither option is fine and leads to the typed
  // prompt in NewPassword.
  if (args.Has("--no-password") && args.Get("--password-file")) {
    return Fail("give --password-file or --no-password, not both");
  }
  Db db(args);
  if (!db) return Fail(db.error);
  std::optional<UserRow> existing;
  if (db.store->FindUser(name, existing) != rc::kOk) return StoreFailure(*db.store, "reading users");
  // Checked before the password is asked for, so nobody types one for a name that is already
  // taken.
  if (existing) return Fail("user \"" + name + "\" exists already");
  UserRow user;
  user.name = name;
  // With --no-password the hash stays empty, and an empty hash is how an account without a
  // password is stored; UserList reports it that way.
  if (!args.Has("--no-password")) {
    std::optional<SecretString> password = NewPassword(args, name, status);
    if (!password) return status;
    user.passwordHash = password::Hash(password->str());
    // A failed hash comes back empty, which would read as "no password". Without this check the
    // account would be added as one that has none.
    if (user.passwordHash.empty()) return Fail("the password could not be hashed");
  }
  if (db.store->AddUser(user) != rc::kOk) return StoreFailure(*db.store, "adding the user");
  std::cout << "user " << name << " added\n";
  return 0;
}

// Looks the user up before asking for the password, so a mistyped name fails at once.
int UserPasswd(const Args& args) {
  const std::string& name = args.positional[0];
  Db db(args);
  if (!db) return Fail(db.error);
  int status = 0;
  if (!UserExists(*db.store, name, status)) return status;
  std::optional<SecretString> password = NewPassword(args, name, status);
  if (!password) return status;
  std::string hash = password::Hash(password->str());
  // Must stop here as in UserAdd: storing the empty string would turn the account into one without
  // a password.
  if (hash.empty()) return Fail("the password could not be hashed");
  if (db.store->SetUserPassword(name, hash) != rc::kOk) {
    return StoreFailure(*db.store, "setting the password");
  }
  std::cout << "password of " << name << " set\n";
  return 0;
}

// Serves both `user enable` and `user disable`; true means disable, the opposite of what the
// function's name suggests. The present state is not looked at, so repeating a command succeeds
// and sets the same value again.
int UserEnable(const Args& args, bool disabled) {
  const std::string& name = args.positional[0];
  Db db(args);
  if (!db) return Fail(db.error);
  int status = 0;
  if (!UserExists(*db.store, name, status)) return status;
  if (db.store->SetUserDisabled(name, disabled) != rc::kOk) {
    return StoreFailure(*db.store, "changing the user");
  }
  std::cout << "user " << name << (disabled ? " disabled\n" : " enabled\n");
  return 0;
}
// Command::run is a plain function pointer that takes only Args, so each value of the flag needs a
// function of its own.
int UserDisable(const Args& args) { return UserEnable(args, true); }
int UserEnableCmd(const Args& args) { return UserEnable(args, false); }

// Prints rows as one JSON array of objects, or as lines of text.
struct Listing {
  // Chooses which of the two vectors Print uses. The list commands fill both for every row and
  // leave the choice to Print, so the two forms stay in step when a column is added to both.
  bool json;
  std::vector<std::string> objects;
  std::vector<std::string> lines;
  void Print() const {
    if (json) {
      std::cout << "[";
      // The separator goes before every object except the first, which leaves no trailing comma.
      // With no rows the result is "[]", still valid JSON, whereas the text form prints nothing at
      // all.
      for (size_t i = 0; i < objects.size(); ++i) std::cout << (i ? ",\n " : "") << objects[i];
      std::cout << "]\n";
    } else {
      for (const std::string& line : lines) std::cout << line << "\n";
    }
  }
};

// Builds one JSON object from left to right. The setters return the object itself so that calls
// can be chained, and Done() returns a finished string without changing `text`. Str("name",
// "a").Bool("disabled", false).Done() gives {"name": "a", "disabled": false}. Keys are not checked
// for repeats, so the caller must keep them distinct.
struct Object {
  std::string text = "{";
  Object& Str(const std::string& key, std::string_view value) {
    return Raw(key, JsonString(value));
  }
  // The value goes in as it stands, so it must be JSON already: a number, true or false, or a
  // finished array. Plain text has to go through Str, which quotes and escapes it.
  Object& Raw(const std::string& key, const std::string& value) {
    // A length of 1 means only the opening brace is there, so the first member gets no comma.
    if (text.size() > 1) text += ", ";
    text += JsonString(key) + ": " + value;
    return *this;
  }
  Object& Bool(const std::string& key, bool value) { return Raw(key, value ? "true" : "false"); }
  std::string Done() const { return text + "}"; }
};

int UserList(const Args& args) {
  Db db(args);
  if (!db) return Fail(db.error);
  std::vector<UserRow> users;
  if (db.store->ListUsers(users) != rc::kOk) return StoreFailure(*db.store, "reading users");
  Listing out{args.Has("--json"), {}, {}};
  for (const UserRow& u : users) {
    // The hash itself is not printed in either form, only whether there is one.
    out.objects.push_back(Object()
                              .Str("name", u.name)
                              .Bool("password", !u.passwordHash.empty())
                              .Bool("disabled", u.disabled)
                              .Done());
    out.lines.push_back(u.name + (u.passwordHash.empty() ? "  no-password" : "") +
                        (u.disabled ? "  disabled" : ""));
  }
  out.Print();
  return 0;
}

// ---- keys ----

std::optional<pki::Certificate> ReadCertificate(const std::string& path, int& status) {
  std::string error;
  std::optional<std::vector<uint8_t>> bytes = ReadFile(path, error);
  if (!bytes) {
    status = Fail(error);
    return std::nullopt;
  }
  std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  // The bytes count as DER unless the begin line of a PEM certificate turns up below.
  std::vector<uint8_t> der = *bytes;
  constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
  constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
  // The begin line may stand anywhere, so text in front of it is skipped. Of several certificates
  // in one file only the first is used, because the search for the end line starts at the first
  // begin line.
  if (size_t begin = text.find(kBegin); begin != std::string_view::npos) {
    size_t end = text.find(kEnd, begin);
    if (end == std::string_view::npos) {
      status = Fail(path + ": a PEM certificate without its end line");
      return std::nullopt;
    }
    der = crypto::Base64Decode(text.substr(begin + kBegin.size(), end - begin - kBegin.size()));
  }
  std::optional<pki::Certificate> certificate = pki::Certificate::FromDer(der);
  // Broken base64 and files of another kind end up here too, since neither yields a certificate.
  // As above, an empty result means that `status` is set.
  if (!certificate) status = Fail(path + ": not an X.509 certificate (PEM or DER)");
  return certificate;
}

int KeyAdd(const Args& args) {
  KeyRow key;
  key.user = args.positional[0];
  auto serial = args.Get("--serial");
  auto cert = args.Get("--cert");
  // Equal means both were given or neither, and each case is refused. Past this line exactly one
  // of them is set.
  if (serial.has_value() == cert.has_value()) return Fail("give --serial or --cert (one of them)");
  int status = 0;
  if (cert) {
    std::optional<pki::Certificate> certificate = ReadCertificate(*cert, status);
    if (!certificate) return status;
    // The certificate's texts come in the code page and are converted to UTF-8, the form in which
    // the key row is kept and printed.
    crypto::CertificateTexts texts = crypto::DescribeCertificate(*certificate, Codec());
    key.serial = Codec().ToUtf8(texts.serialText);
    key.dn = Codec().ToUtf8(texts.subjectDn);
  } else {
    key.serial = *serial;
  }
  // Comes after the certificate was read, so an explicit --dn replaces the certificate's own
  // subject. With --serial it is the only source of a DN.
  if (auto dn = args.Get("--dn")) key.dn = *dn;
  // The serial must fit its limit in code page bytes and survive the trip from UTF-8 to the code
  // page and back unchanged. A character the code page lacks does not come back as itself, so the
  // comparison fails and the key is refused instead of being stored under a text that cannot be
  // matched in that encoding.
  if (key.serial.empty() || !IsUtf8(key.serial) ||
      Codec().FromUtf8(key.serial).size() > kKeySerialBytes ||
      Codec().ToUtf8(Codec().FromUtf8(key.serial)) != key.serial) {
    return Fail("key serial \"" + key.serial + "\" is empty, too long or not code-page text");
  }
  // The same length and round-trip test, but a DN may be missing, so an empty one passes.
  if (!key.dn.empty() && (Codec().FromUtf8(key.dn).size() > kKeyDnBytes ||
                          Codec().ToUtf8(Codec().FromUtf8(key.dn)) != key.dn)) {
    return Fail("key DN \"" + key.dn + "\" is too long or not code-page text");
  }
  // Without the option notAfter stays empty, and KeyList then shows no end date.
  if (auto notAfter = args.Get("--not-after")) {
    if (!IsDate(*notAfter)) return Fail("--not-after \"" + *notAfter + "\" is not a YYYY-MM-DD date");
    key.notAfter = *notAfter;
  }
  Db db(args);
  if (!db) return Fail(db.error);
  if (!UserExists(*db.store, key.user, status)) return status;
  // The lookup goes by serial alone, so a serial already registered to another user is refused as
  // well.
  std::optional<KeyRow> existing;
  if (db.store->FindKey(key.serial, existing) != rc::kOk) return StoreFailure(*db.store, "reading keys");
  if (existing) return Fail("key \"" + key.serial + "\" is registered already");
  if (db.store->AddKey(key) != rc::kOk) return StoreFailure(*db.store, "adding the key");
  std::cout << "key " << key.serial << " added for " << key.user << "\n";
  return 0;
}

int KeyRevoke(const Args& args) {
  const std::string& serial = args.positional[0];
  Db db(args);
  if (!db) return Fail(db.error);
  // Looked up first so that a mistyped serial gets a message of its own and not the text
  // "revoked".
  std::optional<KeyRow> key;
  if (db.store->FindKey(serial, key) != rc::kOk) return StoreFailure(*db.store, "reading keys");
  if (!key) return Fail("no key \"" + serial + "\"");
  if (db.store->RevokeKey(serial) != rc::kOk) return StoreFailure(*db.store, "revoking the key");
  std::cout << "key " << serial << " revoked\n";
  return 0;
}

int KeyList(const Args& args) {
  Db db(args);
  if (!db) return Fail(db.error);
  std::vector<KeyRow> keys;
  if (db.store->ListKeys(keys) != rc::kOk) return StoreFailure(*db.store, "reading keys");
  Listing out{args.Has("--json"), {}, {}};
  for (const KeyRow& k : keys) {
    // The JSON form carries every field, with an empty string where there is no value, so a script
    // can count on the keys being there. The text line below leaves empty parts out.
    out.objects.push_back(Object()
                              .Str("serial", k.serial)
                              .Str("user", k.user)
                              .Str("dn", k.dn)
                              .Str("not_after", k.notAfter)
                              .Bool("revoked", k.revoked)
                              .Done());
    out.lines.push_back(k.serial + "  " + k.user + (k.dn.empty() ? "" : "  " + k.dn) +
                        (k.notAfter.empty() ? "" : "  until " + k.notAfter) +
                        (k.revoked ? "  revoked" : ""));
  }
  out.Print();
  return 0;
}

// ---- seals ----

int SealAdd(const Args& args) {
  SealRow seal;
  seal.id = args.positional[0];
  auto name = args.Get("--name");
  auto dataFile = args.Get("--data");
  if (!name || !dataFile) return Fail("seal add needs --name and --data");
  seal.name = *name;
  int status = 0;
  if (!CheckName("seal id", seal.id, kNameBytes, status)) return status;
  if (!CheckName("seal name", seal.name, kSealNameBytes, status)) return status;
  // A list entry holds the id, two more bytes and the name, all in the code page. With an id of 20
  // bytes this sum leaves 105 for the name, as 20 + 2 + 105 = 127. The two checks above limit each
  // part by itself and would not catch a pair that is too long together.
  if (Codec().FromUtf8(seal.id).size() + 2 + Codec().FromUtf8(seal.name).size() >
      kSealListEntryBytes) {
    return Fail("seal id and name together are longer than the 127 bytes of a seal list entry");
  }
  if (auto expires = args.Get("--expires")) {
    if (!IsDate(*expires)) return Fail("--expires \"" + *expires + "\" is not a YYYY-MM-DD date");
    seal.expires = *expires;
  }
  std::string error;
  std::optional<std::vector<uint8_t>> data = ReadFile(*dataFile, error);
  if (!data) return Fail(error);
  // Decoding serves only as a test and the picture size it returns is dropped. What gets stored is
  // the file's bytes exactly as read.
  if (!DecodeSealData(*data)) {
    return Fail(*dataFile + ": not seal data the control can read (made by velumar-sealmaker?)");
  }
  seal.data = std::move(*data);
  Db db(args);
  if (!db) return Fail(db.error);
  // Needs the open database, so it comes after the checks on arguments and files. Without --owner
  // the field stays empty and SealList shows no owner.
  if (auto owner = args.Get("--owner")) {
    if (!UserExists(*db.store, *owner, status)) return status;
    seal.owner = *owner;
  }
  std::optional<SealRow> existing;
  // The flag is false here as in SealExists and SealList, none of which look at the seal's picture
  // data. CopyAll, which writes whole seals, passes true to ListSeals.
  if (db.store->FindSeal(seal.id, false, existing) != rc::kOk) return StoreFailure(*db.store, "reading seals");
  if (existing) return Fail("seal \"" + seal.id + "\" exists already");
  if (db.store->AddSeal(seal) != rc::kOk) return StoreFailure(*db.store, "adding the seal");
  std::cout << "seal " << seal.id << " added (" << seal.data.size() << " bytes)\n";
  return 0;
}

// The counterpart of UserExists for seals: false means that the message is printed and `status` is
// set, whether the store failed or the id is unknown.
bool SealExists(Store& store, const std::string& id, int& status) {
  std::optional<SealRow> seal;
  if (store.FindSeal(id, false, seal) != rc::kOk) {
    status = StoreFailure(store, "reading seals");
    return false;
  }
  if (!seal) {
    status = Fail("no seal \"" + id + "\"");
    return false;
  }
  return true;
}

int SealGrant(const Args& args) {
  const std::string& id = args.positional[0];
  const std::string& user = args.positional[1];
  Db db(args);
  if (!db) return Fail(db.error);
  int status = 0;
  // The || stops at the first check that fails, so only one message is printed and `status`
  // belongs to it.
  if (!SealExists(*db.store, id, status) || !UserExists(*db.store, user, status)) return status;
  if (db.store->Grant(id, user) != rc::kOk) return StoreFailure(*db.store, "granting the seal");
  std::cout << "seal " << id << " granted to " << user << "\n";
  return 0;
}

int SealRevoke(const Args& args) {
  const std::string& id = args.positional[0];
  Db db(args);
  if (!db) return Fail(db.error);
  int status = 0;
  if (!SealExists(*db.store, id, status)) return status;
  if (db.store->RevokeSeal(id) != rc::kOk) return StoreFailure(*db.store, "revoking the seal");
  std::cout << "seal " << id << " revoked\n";
  return 0;
}

int SealList(const Args& args) {
  Db db(args);
  if (!db) return Fail(db.error);
  std::vector<SealRow> seals;
  std::vector<GrantRow> grants;
  // If reading the seals fails, the grants are not read, so the store's error text belongs to the
  // call that failed. The message names seals in either case.
  if (db.store->ListSeals(false, seals) != rc::kOk || db.store->ListGrants(grants) != rc::kOk) {
    return StoreFailure(*db.store, "reading seals");
  }
  Listing out{args.Has("--json"), {}, {}};
  for (const SealRow& s : seals) {
    std::string users = "[";
    std::string userText;
    // Grants are read once and matched to their seals in memory, which costs one pass over all
    // grants per seal but no further queries.
    for (const GrantRow& g : grants) {
      if (g.sealId != s.id) continue;
      // The string starts as "[", so a length above 1 means a name is already in it and a comma is
      // due. Users a and b give ["a", "b"] once the closing bracket is added below, and "a,b" in
      // the text form.
      users += (users.size() > 1 ? ", " : "") + JsonString(g.user);
      userText += (userText.empty() ? "" : ",") + g.user;
    }
    out.objects.push_back(Object()
                              .Str("id", s.id)
                              .Str("name", s.name)
                              .Str("owner", s.owner)
                              .Str("expires", s.expires)
                              .Bool("revoked", s.revoked)
                              .Raw("granted", users + "]")
                              .Done());
    out.lines.push_back(s.id + "  " + s.name + (s.owner.empty() ? "" : "  owner " + s.owner) +
                        (userText.empty() ? "" : "  granted " + userText) +
                        (s.expires.empty() ? "" : "  until " + s.expires) +
                        (s.revoked ? "  revoked" : ""));
  }
  out.Print();
  return 0;
}

// ---- PFX files and pages ----

int PfxSet(const Args& args) {
  const std::string& user = args.positional[0];
  // Guards the use of positional[1] below; positional[0] relies on the minimum count in the
  // command table.
  if (args.positional.size() < 2) return Fail("pfx set needs USER FILE");
  std::string error;
  std::optional<std::vector<uint8_t>> read = ReadFile(args.positional[1], error);
  if (!read) return Fail(error);
  // The key bag goes from memory on every way out, not only after storing.
  SecureBytes pfx(read->begin(), read->end());
  // From here on only `pfx` holds the key bag, so the early returns below need no wiping of their
  // own.
  WipeBytes(*read);
  if (!sources::server::LooksLikePfx(pfx)) return Fail(args.positional[1] + ": not a PKCS#12 (PFX) file");
  // A file of exactly the limit still passes.
  if (pfx.size() > sources::server::kMaxPfxBytes) {
    return Fail(args.positional[1] + ": larger than the 1 MiB the control takes");
  }
  Db db(args);
  if (!db) return Fail(db.error);
  int status = 0;
  if (!UserExists(*db.store, user, status)) return status;
  if (db.store->SetPfx(user, pfx) != rc::kOk) return StoreFailure(*db.store, "storing the PFX");
  std::cout << "PFX of " << user << " set\n";
  return 0;
}

int PfxRemove(const Args& args) {
  const std::string& user = args.positional[0];
  Db db(args);
  if (!db) return Fail(db.error);
  // RemovePfx returns kOk even when there was nothing to remove and reports that through this
  // flag. The user is not looked up, so an unknown name ends in the same "no PFX" message.
  bool removed = false;
  if (db.store->RemovePfx(user, removed) != rc::kOk) return StoreFailure(*db.store, "removing the PFX");
  if (!removed) return Fail("no PFX for \"" + user + "\"");
  std::cout << "PFX of " << user << " removed\n";
  return 0;
}

// Page data as the server hands it out: base64 of binary page data, bare.
// A file of binary page data in base64 is kept as it is (line breaks
// dropped); text store data is packed into the binary form first.
bool PageData(const std::vector<uint8_t>& file, std::string& base64, std::string& error) {
  std::string_view text(reinterpret_cast<const char*>(file.data()), file.size());
  std::string bare;
  // An empty file does not count as base64 and goes to the packer.
  bool base64Only = !text.empty();
  for (char c : text) {
    if (c == '\r' || c == '\n' || c == ' ' || c == '\t') continue;
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '+' || c == '/' || c == '=';
    if (!ok) {
      // Leaves `bare` half filled, which does no harm because it is used only while base64Only
      // holds.
      base64Only = false;
      break;
    }
    bare.push_back(c);
  }
  // The characters alone prove nothing, since a short text can consist entirely of base64 letters.
  // The decoded bytes must also read as a binary page; otherwise the file is tried as text store
  // data.
  if (base64Only && control::store::ReadBinaryPage(crypto::Base64Decode(bare))) {
    base64 = std::move(bare);
    return true;
  }
  control::store::PackOptions options;
  // Both times are the moment the command runs, not the file's own date.
  options.sealTime = options.placeTime = std::time(nullptr);
  std::vector<uint8_t> page;
  // On failure the packer's reason is in `error`, and PagePut puts it in its message.
  if (!control::store::PackTextStoreData(text, options, page, error)) return false;
  base64 = crypto::Base64Encode(page);
  return true;
}

int PagePut(const Args& args) {
  const std::string& id = args.positional[0];
  if (args.positional.size() < 2) return Fail("page put needs ID FILE");
  int status = 0;
  if (!CheckName("page id", id, kNameBytes, status)) return status;
  std::string error;
  std::optional<std::vector<uint8_t>> file = ReadFile(args.positional[1], error);
  if (!file) return Fail(error);
  std::string base64;
  // The file is converted before the database is opened, so input that cannot be used never
  // reaches the store.
  if (!PageData(*file, base64, error)) {
    return Fail(args.positional[1] + ": neither binary page data in base64 nor store data that "
                "packs (" + error + ")");
  }
  Db db(args);
  if (!db) return Fail(db.error);
  // The base64 text itself is stored, not the bytes it stands for: 3 bytes of page data take 4
  // here. The span only points into `base64`, which must stay alive and unchanged until PutPage
  // returns.
  std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(base64.data()), base64.size());
  if (db.store->PutPage(id, bytes) != rc::kOk) return StoreFailure(*db.store, "storing the page");
  std::cout << "page " << id << " stored\n";
  return 0;
}

int PageRemove(const Args& args) {
  const std::string& id = args.positional[0];
  Db db(args);
  if (!db) return Fail(db.error);
  // Stays false when no page has this id, which is then reported as a failure although the store
  // call succeeded.
  bool removed = false;
  if (db.store->RemovePage(id, removed) != rc::kOk) return StoreFailure(*db.store, "removing the page");
  if (!removed) return Fail("no page \"" + id + "\"");
  std::cout << "page " << id << " removed\n";
  return 0;
}

// ---- log and documents ----

int LogList(const Args& args) {
  Db db(args);
  if (!db) return Fail(db.error);
  std::vector<LogRow> logs;
  if (db.store->ListLogs(logs) != rc::kOk) return StoreFailure(*db.store, "reading the log");
  Listing out{args.Has("--json"), {}, {}};
  // Names this function writes itself. A logged field with the same name is skipped below,
  // otherwise the JSON object would hold that key twice and the text line would show two values
  // for it.
  static const std::set<std::string> kOwnKeys = {"time", "client", "SIGN_DATA_BYTES",
                                                 "ADDITTION_INFO_SENT"};
  for (const LogRow& log : logs) {
    Object object;
    object.Str("time", UtcTime(log.time)).Str("client", log.client);
    std::string line = UtcTime(log.time) + "  " + log.client;
    for (const auto& [name, value] : log.fields) {
      if (kOwnKeys.count(name)) continue;
      object.Str(name, value);
      line += "  " + name + "=" + value;
    }
    // Only the size of the signed data is listed, not the data.
    object.Raw("SIGN_DATA_BYTES", std::to_string(log.signData.size()))
        .Bool("ADDITTION_INFO_SENT", log.additionalInfoSent);
    line += "  SIGN_DATA_BYTES=" + std::to_string(log.signData.size()) +
            "  ADDITTION_INFO_SENT=" + (log.additionalInfoSent ? "yes" : "no");
    out.objects.push_back(object.Done());
    out.lines.push_back(line);
  }
  out.Print();
  return 0;
}

int DocList(const Args& args) {
  Db db(args);
  if (!db) return Fail(db.error);
  std::vector<DocRow> docs;
  if (db.store->ListDocs(docs) != rc::kOk) return StoreFailure(*db.store, "reading documents");
  Listing out{args.Has("--json"), {}, {}};
  for (const DocRow& d : docs) {
    out.objects.push_back(Object()
                              .Str("DOC_ID", d.docId)
                              .Str("DOC_TITLE", d.title)
                              .Str("DOC_CONTENT", d.content)
                              .Str("DOC_TYPE", d.type)
                              .Str("KEY_SN", d.keySn)
                              .Str("KEY_DN", d.keyDn)
                              .Str("time", UtcTime(d.time))
                              .Done());
    // The text line leaves out the content, type and key DN, which appear only with --json.
    out.lines.push_back(UtcTime(d.time) + "  " + d.docId + "  " + d.title +
                        (d.keySn.empty() ? "" : "  " + d.keySn));
  }
  out.Print();
  return 0;
}

// ---- copy ----

int32_t CopyAll(Store& from, Store& to) {
  // Reads everything from the source before the first write, so a failed read leaves the target
  // untouched. The price is that the whole database, with seal data, PFX files and pages, is in
  // memory at once.
  std::vector<UserRow> users;
  std::vector<KeyRow> keys;
  std::vector<SealRow> seals;
  std::vector<GrantRow> grants;
  std::vector<BlobRow> pfx, pages;
  std::vector<LogRow> logs;
  std::vector<DocRow> docs;
  int32_t code = rc::kOk;
  // Each || stops at the first read that fails, and `code` then holds that failure.
  if ((code = from.ListUsers(users)) != rc::kOk || (code = from.ListKeys(keys)) != rc::kOk ||
      (code = from.ListSeals(true, seals)) != rc::kOk ||
      (code = from.ListGrants(grants)) != rc::kOk || (code = from.ListPfx(pfx)) != rc::kOk ||
      (code = from.ListPages(pages)) != rc::kOk || (code = from.ListLogs(logs)) != rc::kOk ||
      (code = from.ListDocs(docs)) != rc::kOk) {
    return code;
  }
  // All writes share one transaction. The first code other than kOk leaves the function at once
  // and becomes its result; Copy relies on the rollback when it says the target is left empty.
  return to.InTransaction([&]() -> int32_t {
    int32_t c = rc::kOk;
    // The order matters: users come before the keys, seals and grants that name them, and seals
    // before their grants, so that each row finds what it refers to already in place.
    for (const UserRow& u : users) if ((c = to.AddUser(u)) != rc::kOk) return c;
    for (const KeyRow& k : keys) if ((c = to.AddKey(k)) != rc::kOk) return c;
    for (const SealRow& s : seals) if ((c = to.AddSeal(s)) != rc::kOk) return c;
    for (const GrantRow& g : grants) if ((c = to.Grant(g.sealId, g.user)) != rc::kOk) return c;
    for (const BlobRow& p : pfx) if ((c = to.SetPfx(p.key, p.data)) != rc::kOk) return c;
    for (const BlobRow& p : pages) if ((c = to.PutPage(p.key, p.data)) != rc::kOk) return c;
    for (const LogRow& l : logs) if ((c = to.AddLog(l)) != rc::kOk) return c;
    // RegisterDoc needs somewhere to put its second result; nothing here reads it.
    std::string owner;
    for (const DocRow& d : docs) if ((c = to.RegisterDoc(d, owner)) != rc::kOk) return c;
    return rc::kOk;
  });
}

int Copy(const Args& args) {
  auto url = args.Get("--to");
  if (!url) return Fail("copy needs --to URL");
  Db db(args);
  if (!db) return Fail(db.error);
  std::string error;
  // The target has its own password file option, because the source, opened through Db, takes
  // --db-password-file.
  std::unique_ptr<Store> target = OpenDatabaseUrl(*url, args.Get("--to-password-file"), 1, error);
  if (!target) return Fail(error);
  bool empty = false;
  if (target->IsEmpty(empty) != rc::kOk) return StoreFailure(*target, "reading the target");
  // Keeps rows from being mixed with existing ones. It also refuses a --to that names the source
  // itself, as long as the source holds anything.
  if (!empty) return Fail("the target database is not empty; copy writes only into an empty one");
  if (CopyAll(*db.store, *target) != rc::kOk) {
    // CopyAll returns only a code, not which side failed. The target's error text is preferred,
    // and an empty one points to the source.
    std::string why = target->error().empty() ? db.store->error() : target->error();
    return Fail("copy failed, the target is left empty: " + why);
  }
  std::cout << "copied\n";
  return 0;
}

// Opening the database is all the work here; a failure to prepare it shows up as a store that did
// not open.
int Init(const Args& args) {
  Db db(args);
  if (!db) return Fail(db.error);
  std::cout << "database ready\n";
  return 0;
}

// Copied into the command table at the first call of AdminCommands(), so that call must not come
// from the initialisation of another global, when this set might still be empty.
const std::set<std::string> kList = {"--json"};

}  // namespace

// The table that ties each command's words to its function. The two numbers in an entry are the
// least and most positional arguments, and the functions index args.positional on the strength of
// them, so change both together. The table is built at the first call and the reference stays
// valid until the program ends.
const std::vector<Command>& AdminCommands() {
  static const std::vector<Command> commands = {
      {"init", "velumar-seal-server init [--db URL]", "create the database schema", {}, {}, 0, 0, Init},
      {"user add", "velumar-seal-server user add NAME (--password-file F | --no-password)",
       "add a user; without either option the password is typed", {"--password-file"},
       {"--no-password"}, 1, 1, UserAdd},
      {"user passwd", "velumar-seal-server user passwd NAME [--password-file F]",
       "set a user's password", {"--password-file"}, {}, 1, 1, UserPasswd},
      {"user disable", "velumar-seal-server user disable NAME", "refuse the user's logins and keys",
       {}, {}, 1, 1, UserDisable},
      {"user enable", "velumar-seal-server user enable NAME", "allow a disabled user again", {}, {},
       1, 1, UserEnableCmd},
      {"user list", "velumar-seal-server user list [--json]", "list users", {}, kList, 0, 0,
       UserList},
      {"key add",
       "velumar-seal-server key add USER (--serial S | --cert FILE) [--dn DN] "
       "[--not-after YYYY-MM-DD]",
       "register a key of USER; --cert takes the serial text and DN the control reads",
       {"--serial", "--cert", "--dn", "--not-after"}, {}, 1, 1, KeyAdd},
      {"key revoke", "velumar-seal-server key revoke SERIAL", "revoke a key", {}, {}, 1, 1,
       KeyRevoke},
      {"key list", "velumar-seal-server key list [--json]", "list keys", {}, kList, 0, 0, KeyList},
      {"seal add",
       "velumar-seal-server seal add ID --name NAME --data FILE [--owner USER] "
       "[--expires YYYY-MM-DD]",
       "add a seal from seal data (velumar-sealmaker output)",
       {"--name", "--data", "--owner", "--expires"}, {}, 1, 1, SealAdd},
      {"seal grant", "velumar-seal-server seal grant ID USER", "let USER use the seal", {}, {}, 2,
       2, SealGrant},
      {"seal revoke", "velumar-seal-server seal revoke ID", "revoke a seal", {}, {}, 1, 1,
       SealRevoke},
      {"seal list", "velumar-seal-server seal list [--json]", "list seals", {}, kList, 0, 0,
       SealList},
      {"pfx set", "velumar-seal-server pfx set USER FILE", "store the PFX file handed to USER", {},
       {}, 2, 2, PfxSet},
      {"pfx remove", "velumar-seal-server pfx remove USER", "remove USER's PFX file", {}, {}, 1, 1,
       PfxRemove},
      {"page put", "velumar-seal-server page put ID FILE",
       "store a page's seals: text store data (packed) or binary page data in base64", {}, {}, 2,
       2, PagePut},
      {"page remove", "velumar-seal-server page remove ID", "remove a page's seals", {}, {}, 1, 1,
       PageRemove},
      {"log list", "velumar-seal-server log list [--json]", "list placement and removal logs", {},
       kList, 0, 0, LogList},
      {"doc list", "velumar-seal-server doc list [--json]", "list registered documents", {}, kList,
       0, 0, DocList},
      {"copy", "velumar-seal-server copy --to URL [--to-password-file F]",
       "copy everything into an empty database", {"--to", "--to-password-file"}, {}, 0, 0, Copy},
  };
  return commands;
}

}  // namespace velumar::server::cli
