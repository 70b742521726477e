// The system's return codes: the numbers that members give page script in
// their I4 results, that internal operations pass up, and that the seal
// server's replies use. Every code has one name here; code elsewhere uses the
// names, never the numbers. Where one number means different things in
// different operations, its name is neutral and its comment lists them.
#pragma once
#include <cstdint>
#include <string>

namespace velumar::rc {

inline constexpr int32_t kOk = 0;
// The server is busy; SetWatermarkString: no seal of that name; SetMenuItem on
// an instance that is not the master.
inline constexpr int32_t kNotDone = -1;
// The server is not valid or not running; an HTTP exchange that got no
// complete reply, or a URL that is not http.
inline constexpr int32_t kServerUnreachable = -2;
inline constexpr int32_t kConnectionError = -3;
inline constexpr int32_t kInvalidCommand = -5;
inline constexpr int32_t kNotSupported = -6;
inline constexpr int32_t kBadPacket = -7;
inline constexpr int32_t kClockMismatch = -8;
inline constexpr int32_t kCertificateRevoked = -11;
// The certificate has expired, or is not valid yet.
inline constexpr int32_t kCertificateExpired = -12;
inline constexpr int32_t kNoUserCertificate = -13;
inline constexpr int32_t kSealNotPermitted = -20;
inline constexpr int32_t kSealRevoked = -21;
inline constexpr int32_t kSealExpired = -22;
inline constexpr int32_t kNoSuchSeal = -23;
inline constexpr int32_t kDocumentNotPermitted = -30;
inline constexpr int32_t kDocumentLocked = -31;
inline constexpr int32_t kNoSuchDocument = -33;
inline constexpr int32_t kPrintNotPermitted = -35;
inline constexpr int32_t kNoPrintsLeft = -36;
inline constexpr int32_t kDatabaseOpenFailed = -40;
inline constexpr int32_t kDatabaseUpdateFailed = -41;
inline constexpr int32_t kDatabaseReadFailed = -42;
inline constexpr int32_t kDatabaseFailed = -43;
inline constexpr int32_t kNotLoggedIn = -50;
inline constexpr int32_t kWrongLoginPassword = -51;
inline constexpr int32_t kUserRevoked = -52;
inline constexpr int32_t kNoSuchUser = -53;
inline constexpr int32_t kBadPasswordFormat = -54;
inline constexpr int32_t kNoCertificateForUser = -55;
inline constexpr int32_t kNotInDomain = -72;
inline constexpr int32_t kLoginMethodNotSupported = -73;
inline constexpr int32_t kServerTimeout = -74;
inline constexpr int32_t kServerError = -75;
// The server address is not valid; an HTTP fetch without a URL.
inline constexpr int32_t kBadServerAddress = -100;
inline constexpr int32_t kConnectTimeout = -101;
inline constexpr int32_t kCancelled = -102;  // the user ended the operation
inline constexpr int32_t kNoUserList = -104;
// An error ended the operation: the cipher failed; ShowWebSeals before it
// has shown anything; MoveSealPosition on an instance that is not the master.
inline constexpr int32_t kAborted = -111;
// Not a valid object: the HTML digest without a page; a token file read that
// returned a bad length or too few bytes.
inline constexpr int32_t kInvalidObject = -120;
// Invalid data: an empty required name, a malformed time, a name a record
// can't carry, store data handed to a holder, an HTTP fetch of store data
// that failed.
inline constexpr int32_t kInvalidData = -121;
inline constexpr int32_t kInvalidWindow = -122;
inline constexpr int32_t kWrongPassword = -123;  // the PFX or seal password is wrong
inline constexpr int32_t kIdentityCheckFailed = -130;
inline constexpr int32_t kOutOfMemory = -131;
inline constexpr int32_t kWrongType = -141;
// "Unknown error": no page to work on (LockSeal, SetCurrentForm); a form
// that was not found; signing data with nothing selected to check; a
// certificate that is not the user's or can't be read; members whose
// subsystem answers a failure.
inline constexpr int32_t kUnknownError = -142;
// No smart card inserted; no signer could be established (no token, no
// store, no usable certificate); a store certificate that could not be
// removed.
inline constexpr int32_t kNoSigner = -200;
inline constexpr int32_t kWrongPin = -201;
// No valid private key: no usable key, its certificate unreadable, or the key
// refused to sign.
inline constexpr int32_t kNoPrivateKey = -202;
// No valid certificate: the certificate's public key or the hash could not be
// used.
inline constexpr int32_t kNoValidCertificate = -203;
inline constexpr int32_t kNoCsp = -204;
inline constexpr int32_t kSeveralCards = -205;
inline constexpr int32_t kCspNotInstalled = -206;
// An unknown error while working with the key: certificate or PKCS#12 bytes
// that don't decode.
inline constexpr int32_t kKeyError = -209;
inline constexpr int32_t kVerificationFailed = -210;  // a signature did not verify
inline constexpr int32_t kNoSealOnCard = -211;
inline constexpr int32_t kSealListExists = -290;
inline constexpr int32_t kNoSeals = -291;  // no valid seal
// An invalid file path: a picture or metafile that could not be written.
inline constexpr int32_t kBadFilePath = -292;

// Codes without a text of their own.
inline constexpr int32_t kDocumentCheckFailed = -293;
inline constexpr int32_t kBinaryStoreRejected = 135;
// No open signer store, or a file that is not PKCS#12.
inline constexpr int32_t kNoPfxStore = -241;
inline constexpr int32_t kNoDocumentId = -239;  // SetDocID with an empty id
inline constexpr int32_t kPfxUnreadable = -9;   // the PFX file can't be read

// The text of a return code as UTF-8; a code without a text gives
// "未知错误,错误码=%d".
std::string ReturnCodeTextUtf8(int32_t code);

}  // namespace velumar::rc
