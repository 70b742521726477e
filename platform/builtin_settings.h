// Built-in constants that a deployment may override, defined once with their
// default values. Tools and tests read them from here; nothing else spells
// them out.
#pragma once
#include <cstddef>
#include <string>

namespace velumar::settings {

struct BuiltinSettings {
  // Password tried first for PFX data handed over by page script.
  std::string defaultPfxPassword = "TR7590-LowHat";
  // HTTP: seconds allowed to establish a connection (TCP and TLS).
  long httpConnectTimeoutSeconds = 30;
  // HTTP: an exchange fails after this many seconds without a received byte.
  long httpReceiveTimeoutSeconds = 30;
  // HTTP: a reply larger than this many bytes counts as no reply.
  size_t httpMaxReplyBytes = size_t{64} << 20;
  // HTTP: PEM file of trusted CA certificates; empty means the system's store.
  std::string httpCaFile;
  // Machine identity: the interface whose address is used; empty means the first suitable one.
  std::string machineIdentityInterface;
};

// The process's built-in settings (defaults unless a deployment changed them).
BuiltinSettings& Builtin();

}  // namespace velumar::settings
