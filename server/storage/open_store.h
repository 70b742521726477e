// Opening the seal server's database from its URL: "sqlite:PATH" or a
// "postgresql://USER@HOST:PORT/DB" URI. The schema is created when missing
// and its version checked.
#pragma once
#include <memory>
#include <string>
#include <string_view>

#include "platform/secure.h"
#include "server/core/store.h"

namespace velumar::server {

struct StoreOptions {
  std::string url;
  SecretString password;  // PostgreSQL; empty: libpq's PGPASSFILE lookup
  size_t connections = 1;  // kept open for concurrent requests
};

struct OpenedStore {
  std::unique_ptr<Store> store;
  std::string error;  // why it could not be opened, naming the database
};

OpenedStore OpenStore(const StoreOptions& options);

// The URL in logs and messages: a password inside it replaced by "***".
std::string RedactedUrl(std::string_view url);

}  // namespace velumar::server
