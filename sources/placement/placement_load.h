// Loading a seal for placement: the signer's identity (and, with a seal
// server, a check of its key), the seal data from its source, decoding and
// checking it, and the signature over the seal data when the seal data itself
// is what gets signed.
//
// Source order: the source text (a URL, inline base64 "STRDATA:", a server
// seal id "SEAL_SID:", or a file path), then the server's list of the user's
// seals, then the user's token, then a file the user picks. Each step runs
// only while no seal data was found.
//
// Everything the loader needs from its surroundings comes through a
// PlacementEnvironment, so the control, the handwriting windows and tests
// give it their own.
#pragma once
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/signing/signer.h"
#include "platform/text/ansi.h"
#include "platform/ui/ui.h"
#include "sources/http_client.h"
#include "sources/sealdata/seal_data.h"
#include "sources/server/requests.h"

namespace velumar::sources::placement {

inline constexpr size_t kKeySerialBytes = 127;
inline constexpr size_t kOwnerNameBytes = 127;
inline constexpr size_t kKeyDnBytes = 511;

// The working state of one placement.
struct SealLoadContext {
  std::vector<uint8_t> sealData;  // from "LAES" on; after decoding possibly the exported store
  DecodedSeal decoded;            // picture and display size
  std::string sealId;             // at most 63 bytes
  std::vector<uint8_t> certificate;
  std::vector<uint8_t> signature;
  bool signatureSigned = false;
  time_t sealTime = 0;
  std::string keySerial;  // at most 127 bytes
  std::string ownerName;  // at most 127 bytes
  std::string keyDn;      // at most 511 bytes
  bool fromServer = false;
  SealKeyCache keyCache;  // valid: the key of password-protected single-seal data
  // Set by the handwriting windows instead of seal data: a canvas of that
  // size holding the ink (InkData).
  bool isPicture = false;
  bool isCanvas = false;
  uint16_t canvasWidth = 0;
  uint16_t canvasHeight = 0;
  std::vector<uint8_t> inkData;

  // A context for a control whose current user is `currentUser`.
  static SealLoadContext ForUser(std::string_view currentUser);
};

// The signer operations loading uses (the process's signer session in the
// control; scripted in tests). Each returns 0 or a return code.
struct PlacementSigner {
  std::function<int32_t()> detectToken;
  std::function<int32_t(crypto::SignerIdentity&)> readIdentity;
  std::function<int32_t(crypto::SignerCertificate&)> readCertificate;
  std::function<int32_t(std::vector<uint8_t>&)> readTokenSeal;
  // A PKCS#7 signed message over a 20-byte digest; empty after its own message.
  std::function<std::vector<uint8_t>(std::span<const uint8_t>)> signDigest;

  // The same operations on a signer session.
  static PlacementSigner Of(crypto::SignerSession& session);
};

struct PlacementEnvironment {
  uint32_t options = 0;
  std::string serverAddress;  // empty: no seal server
  std::string certUser;       // the control's certificate user
  bool pfxPathSet = false;    // a PFX file is the signer source
  ui::UiServices* ui = nullptr;
  // The window the seal list dialog is modal for (the decoders' dialogs take
  // theirs from decodeServices); 0: none. Message boxes never have an owner.
  intptr_t ownerWindow = 0;
  const text::AnsiCodec* ansi = nullptr;
  // Seconds since 1970 on the server clock.
  std::function<time_t()> now;
  PlacementSigner signer;
  // The certificate fetch of the signer's PFX (the request decides whether to send).
  std::function<void()> fetchSignerPfx;
  // GetVerifyData as a key check.
  std::function<server::ServerReply(const std::string& keySerial, const std::string& keyDn)>
      checkKey;
  // GetSealList: the reply as read.
  std::function<server::ServerReply(const std::string& keySerial, const std::string& keyDn)>
      sealList;
  // GetCurSeal with its own messages: the seal data or nothing.
  std::function<std::optional<std::vector<uint8_t>>(const server::CurSealRequest&)> curSeal;
  // A GET of the URL: HttpFetch's code and reply.
  std::function<int32_t(const std::string& url, HttpReply& reply)> httpGet;
  // A file named by the source text (ANSI path) and one the user picked:
  // its bytes, or nothing when it can't be read.
  std::function<std::optional<std::vector<uint8_t>>(const std::string& path)> readNamedFile;
  std::function<std::optional<std::vector<uint8_t>>(const std::string& path)> readPickedFile;
  // What the decoders use (their user interface is `ui`).
  SealServices* decodeServices = nullptr;

  bool Option(uint32_t bit) const { return (options & bit) != 0; }
};

// The signer's identity and certificate into the context. True on success.
bool PrepareSigner(SealLoadContext& context, PlacementEnvironment& env);

// Finds, decodes and checks the seal named by `source` and, when the seal
// data itself is to be signed, signs it. True when the context holds a seal.
bool AcquirePlacementSeal(SealLoadContext& context, std::string_view source,
                          PlacementEnvironment& env);

// Signs SHA-1 of `data` followed by the context's seal time (4 bytes,
// little-endian) into the context. True on success.
bool SignSealPlacement(SealLoadContext& context, std::span<const uint8_t> data,
                       PlacementEnvironment& env);

// What SignSealPlacement signs: SHA-1 of data followed by the seal time.
std::array<uint8_t, 20> PlacementDigest(std::span<const uint8_t> data, time_t sealTime);

}  // namespace velumar::sources::placement
