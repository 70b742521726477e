// What the seal server keeps: users, their keys, seals and grants, PFX files,
// page store data, the placement and removal log, document ids and recent
// logins. Texts are UTF-8; seal data, PFX and page data are kept exactly as
// given. Every call answers rc::kOk or a storage failure
// (rc::kDatabaseOpenFailed, rc::kDatabaseReadFailed, rc::kDatabaseFailed)
// with the backend's text in `error()`.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velumar::server {

struct UserRow {
  std::string name;
  std::string passwordHash;  // empty: the user logs in with no password at all
  bool disabled = false;
};

struct KeyRow {
  std::string serial;
  std::string user;
  std::string dn;        // empty: any DN the control sends is accepted
  std::string notAfter;  // YYYY-MM-DD, the last valid day; empty: no end
  bool revoked = false;
};

struct SealRow {
  std::string id;
  std::string name;
  std::string owner;    // empty: only grants entitle
  std::string expires;  // YYYY-MM-DD, the last valid day; empty: no end
  bool revoked = false;
  std::vector<uint8_t> data;  // the seal data as given (ListSeals with data only)
  // The data in base64, as GetCurSeal sends it: kept beside the data when a
  // seal is added, so that no request encodes it again (FindSeal with
  // base64 only).
  std::string base64;
};

struct GrantRow {
  std::string sealId;
  std::string user;
};

struct BlobRow {  // PFX files by user; pages by id
  std::string key;
  std::vector<uint8_t> data;
};

struct LogRow {
  int64_t time = 0;  // seconds since 1970, UTC
  std::string client;
  // The fields as received, by wire name, in their order (UTF-8); never
  // ADDITTION_INFO nor SIGN_DATA.
  std::vector<std::pair<std::string, std::string>> fields;
  std::vector<uint8_t> signData;  // SIGN_DATA as received
  bool additionalInfoSent = false;
};

struct DocRow {
  std::string docId;
  std::string title;
  std::string content;
  std::string type;
  std::string keySn;
  std::string keyDn;
  int64_t time = 0;
};

class Store {
 public:
  virtual ~Store() = default;

  // Creates the schema in an empty database (kOk also when it is there).
  virtual int32_t Init() = 0;
  // True when no table holds a row (copy writes only into such a database).
  virtual int32_t IsEmpty(bool& empty) = 0;

  virtual int32_t FindUser(std::string_view name, std::optional<UserRow>& out) = 0;
  virtual int32_t AddUser(const UserRow& user) = 0;
  virtual int32_t SetUserPassword(std::string_view name, std::string_view hash) = 0;
  virtual int32_t SetUserDisabled(std::string_view name, bool disabled) = 0;
  virtual int32_t ListUsers(std::vector<UserRow>& out) = 0;

  virtual int32_t FindKey(std::string_view serial, std::optional<KeyRow>& out) = 0;
  virtual int32_t AddKey(const KeyRow& key) = 0;
  virtual int32_t RevokeKey(std::string_view serial) = 0;
  virtual int32_t ListKeys(std::vector<KeyRow>& out) = 0;

  // A seal's row; its base64 only `withBase64`.
  virtual int32_t FindSeal(std::string_view id, bool withBase64, std::optional<SealRow>& out) = 0;
  virtual int32_t AddSeal(const SealRow& seal) = 0;
  virtual int32_t RevokeSeal(std::string_view id) = 0;
  virtual int32_t ListSeals(bool withData, std::vector<SealRow>& out) = 0;
  virtual int32_t Grant(std::string_view sealId, std::string_view user) = 0;
  virtual int32_t ListGrants(std::vector<GrantRow>& out) = 0;
  virtual int32_t IsGranted(std::string_view sealId, std::string_view user, bool& granted) = 0;
  // Seals owned by or granted to `user`, neither revoked nor expired on
  // `today` (YYYY-MM-DD), by id.
  virtual int32_t SealsOf(std::string_view user, std::string_view today,
                          std::vector<SealRow>& out) = 0;

  virtual int32_t SetPfx(std::string_view user, std::span<const uint8_t> pfx) = 0;
  virtual int32_t RemovePfx(std::string_view user, bool& removed) = 0;
  virtual int32_t FindPfx(std::string_view user, std::optional<std::vector<uint8_t>>& out) = 0;
  virtual int32_t ListPfx(std::vector<BlobRow>& out) = 0;

  virtual int32_t PutPage(std::string_view id, std::span<const uint8_t> base64) = 0;
  virtual int32_t RemovePage(std::string_view id, bool& removed) = 0;
  virtual int32_t FindPage(std::string_view id, std::optional<std::vector<uint8_t>>& out) = 0;
  virtual int32_t ListPages(std::vector<BlobRow>& out) = 0;

  virtual int32_t AddLog(const LogRow& log) = 0;
  virtual int32_t ListLogs(std::vector<LogRow>& out) = 0;

  // Registers a document id; `ownerKeySn` receives the KEY_SN it was first
  // registered with (the new row's own when it is new).
  virtual int32_t RegisterDoc(const DocRow& doc, std::string& ownerKeySn) = 0;
  virtual int32_t ListDocs(std::vector<DocRow>& out) = 0;

  // The last successful login of `user` from `client`.
  virtual int32_t RecordLogin(std::string_view user, std::string_view client, int64_t time) = 0;
  virtual int32_t LastLogin(std::string_view user, std::string_view client,
                            std::optional<int64_t>& time) = 0;

  // Runs `work` (calls of this store from this thread) as one transaction:
  // committed when it answers kOk, else rolled back.
  virtual int32_t InTransaction(const std::function<int32_t()>& work) = 0;

  // The backend's text of the last failure.
  virtual std::string error() const = 0;
};

}  // namespace velumar::server
