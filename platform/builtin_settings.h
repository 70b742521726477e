// Built-in constants that a deployment may override, defined once with their
// default values. Tools and tests read them from here; nothing else spells
// them out.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace velumar::settings {

struct BuiltinSettings {
  // Password tried first for PFX data handed over by page script.
  std::string defaultPfxPassword = "TR7590-LowHat";
  // PKCS#12: a file asking for more key-derivation rounds than this (in its
  // integrity check or any of its encryptions) is refused, so hostile bytes
  // cannot hold a page for minutes. Exports use a few thousand.
  unsigned long pkcs12MaxIterations = 2000000;
  // HTTP: seconds allowed to establish a connection (TCP and TLS).
  long httpConnectTimeoutSeconds = 30;
  // HTTP: an exchange fails after this many seconds without a received byte.
  long httpReceiveTimeoutSeconds = 30;
  // HTTP: an exchange fails when it takes longer than this many seconds in
  // all, however slowly the reply still arrives.
  long httpTotalTimeoutSeconds = 120;
  // HTTP: a reply larger than this many bytes counts as no reply.
  size_t httpMaxReplyBytes = size_t{64} << 20;
  // HTTP: PEM file of trusted CA certificates; empty means the system's store.
  std::string httpCaFile;
  // Tools: an input file larger than this many bytes is not read.
  size_t toolInputMaxBytes = size_t{64} << 20;
  // Machine identity: the interface whose address is used; empty means the first suitable one.
  std::string machineIdentityInterface;
  // Cipher: base table of the keys of single-seal data (key = table x selector).
  std::array<uint8_t, 16> singleSealKeyTable = {0xC3, 0x41, 0xA7, 0xA5, 0x33, 0xE5, 0x13, 0xAF,
                                                0x59, 0x2B, 0x39, 0x01, 0x19, 0x3D, 0x03, 0x1D};
  // Cipher: base table of the keys of seal stores; the same seal-data table as
  // single seals unless a deployment separates them (maker and reader must agree).
  std::array<uint8_t, 16> sealStoreKeyTable = {0xC3, 0x41, 0xA7, 0xA5, 0x33, 0xE5, 0x13, 0xAF,
                                               0x59, 0x2B, 0x39, 0x01, 0x19, 0x3D, 0x03, 0x1D};
  // Cipher: base table of the keys of seal records in the store data (key = table x salt).
  std::array<uint8_t, 16> storeRecordKeyTable = {0x63, 0x79, 0x53, 0x33, 0x15, 0x7D, 0x71, 0x3B,
                                                 0xC7, 0xCB, 0x23, 0x65, 0x0B, 0xCD, 0x6F, 0xA3};
  // Store data: XOR table of the page protection digest in binary page store data.
  std::array<uint8_t, 20> storeScrambleTable = {0x5A, 0x17, 0xC4, 0x8E, 0x21, 0xB9, 0x6D,
                                                0xF0, 0x3C, 0x92, 0x47, 0xE5, 0x0B, 0x78,
                                                0xD3, 0x66, 0xAF, 0x14, 0x89, 0x3E};
  // Store data: the 18-byte text whose SHA-1 binds seals that protect no page data.
  std::string emptyPageDigestText = "VelumarNoPageData!";
  // Cipher: default 20 bytes of configuration key material; a shorter key
  // replaces only its first bytes.
  std::array<uint8_t, 20> configKeyMaterial = {0xF2, 0x93, 0x58, 0xF8, 0x60, 0x21, 0x2F,
                                               0xED, 0x9A, 0x52, 0x42, 0x45, 0x06, 0x0F,
                                               0xD8, 0x3A, 0x4D, 0x84, 0x41, 0xAE};
  // Configuration: the 9-byte key text from which ConfigKey makes the key of the
  // enciphered configuration (velumar-config writes with the same text).
  std::string configurationKeyText = "Vq3#Lw9@k";
  // Configuration: a deployment configuration file larger than this is not read.
  size_t configurationMaxBytes = size_t{64} << 10;
  // Gzip: decompression stops after this many bytes (a deflate bomb cannot exhaust memory).
  size_t gzipMaxOutputBytes = size_t{256} << 20;
  // Seal data: a seal picture of more pixels than this (W x H) is refused before decoding.
  size_t sealMaxPixels = size_t{64} << 20;
  // Seal files: a seal file (named by page script or picked) larger than this
  // many bytes, or one that is not a regular file, is not read.
  size_t sealFileMaxBytes = size_t{64} << 20;
  // Seal pictures: the decoded pictures alive in one process hold at most
  // this many bytes together; a stored seal whose picture would pass it is
  // not shown.
  size_t pictureMemoryMaxBytes = size_t{512} << 20;
  // Drawing: a surface of more pixels than this (W x H) is not made.
  size_t surfaceMaxPixels = size_t{64} << 20;
  // Handwriting: one render of an ink stamps discs and visits pixels; a render
  // that would pass this many of them together stops there.
  uint64_t inkRenderWorkMax = uint64_t{1} << 28;
  // Tablet: the input library loaded at start-up (libevdev), the device to
  // read (empty: the first /dev/input/event* this user can open that has a
  // pen with pressure), and device names mapped to the names of tablet
  // contexts that choose a mapping ("TGE Tablet Context" and the like; a
  // device not listed gives its own name).
  std::string tabletLibrary = "libevdev.so.2";
  std::string tabletDevice;
  std::vector<std::pair<std::string, std::string>> tabletContextNames;
  // Picture export: an exported picture of more pixels than this (imageWidth
  // x imageHeight) is refused.
  size_t exportMaxPixels = size_t{16} << 20;
  // Enhanced metafiles: the reference screen whose size they are measured on
  // (pixels and millimetres; 1920 x 1440 on 508 x 381 mm is exactly 96 dpi).
  int32_t referenceHorzRes = 1920;
  int32_t referenceVertRes = 1440;
  int32_t referenceHorzSizeMm = 508;
  int32_t referenceVertSizeMm = 381;
  // Files named by page script: folders besides the user's temporary folder in
  // which it may write and delete files, and folders besides those and the
  // user's data folder from which it may have files read (UTF-8 paths).
  std::vector<std::string> pageWriteFolders;
  std::vector<std::string> pageReadFolders;
  // Tokens: a PKCS#11 attribute value longer than this many bytes is a failed read.
  size_t tokenMaxAttributeBytes = size_t{1} << 20;
  // Tokens: the deployment's folder of PKCS#11 modules, searched after the
  // module map's folders and before the system's.
  std::string tokenModuleFolder = "/usr/lib/velumar/pkcs11";
  // Tokens: the helper that loads a module in a child before this process
  // does; empty means the one beside the build, else the installed one.
  std::string tokenCheckHelper;
  // Tokens: the helper's time limit per module, in seconds.
  int tokenCheckSeconds = 10;
  // Tooltip: the system colours of the balloon (COLORREF): the text colour
  // that "</ct>" restores and the frame's, the background that "</cb>"
  // restores, and the shadow.
  uint32_t tipInfoTextColour = 0x000000;
  uint32_t tipInfoBackColour = 0xE1FFFF;
  uint32_t tipShadowColour = 0x808080;
  // Tooltip: markup longer than this many bytes is cut at a whole character.
  size_t tipMarkupMaxBytes = 4096;
  // Tooltip: "br" and "t" counts are clamped to 1..tipCountMax.
  int32_t tipCountMax = 256;
  // Tooltip: rules are at most this many pixels long, and the text block at
  // most this many pixels wide and high.
  int32_t tipMaxPixels = 4096;
};

// The process's built-in settings (defaults unless a deployment changed them).
BuiltinSettings& Builtin();

}  // namespace velumar::settings
