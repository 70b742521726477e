// The option word: a process-wide set of 32 bits, read from the
// configuration's "<F>" element (0x10 always turned on afterwards) and set
// and cleared by page script through AdjustFlag. Every bit has one name here;
// code elsewhere tests and sets the bits by these names only.
#pragma once
#include <cstdint>

namespace velumar::option {

// Sign with the PFX file instead of a certificate store; set by the PFX
// commands of SetSealComment and by the certificate fetch.
inline constexpr uint32_t kSignWithPfx = 0x1;
// Take the signer from the user's "MY" certificate store with the selection
// dialog instead of from the token.
inline constexpr uint32_t kSignerFromMyStore = 0x2;
// A seal can be resized by dragging near its lower-right corner.
inline constexpr uint32_t kResizeByCorner = 0x4;
// No signing at placement, even when kSignHtmlDigest is set.
inline constexpr uint32_t kNoSigningAtPlacement = 0x8;
// Sign the HTML digest at placement; the seal data itself is not signed then.
inline constexpr uint32_t kSignHtmlDigest = 0x10;
// A seal that came from the server by seal ID is kept by reference.
inline constexpr uint32_t kStoreByReference = 0x20;
// Number seals in placement order; only the last can be removed by the user.
inline constexpr uint32_t kNumberSeals = 0x40;
// Server mode: user checks, seal lists and IDs through the server, removal
// logs; SetCurrCertUser takes effect.
inline constexpr uint32_t kServerMode = 0x100;
// No seal file picker and no silent fall-back; without kServerMode,
// SetCurrCertUser empties the certificate user.
inline constexpr uint32_t kNoFallBack = 0x200;
// Do not read the seal from the user's token.
inline constexpr uint32_t kNoTokenSeal = 0x400;
// The removal log carries the whole store data.
inline constexpr uint32_t kRemovalLogWithStoreData = 0x800;
// The identity command of the seal menu opens the system's certificate viewer.
inline constexpr uint32_t kSystemCertificateViewer = 0x1000;
// No tooltips on seals.
inline constexpr uint32_t kNoTooltips = 0x20000;
// The configured position-lock password is used without asking, and every
// shown seal without one is locked with it.
inline constexpr uint32_t kConfiguredPositionLock = 0x40000;
// The configured protection password is used without asking, and every shown
// seal without one is protected with it.
inline constexpr uint32_t kConfiguredProtection = 0x80000;
// The date caption is drawn over the middle of the picture.
inline constexpr uint32_t kCaptionOverPicture = 0x1000000;
// Holders kCaptionStripHeight pixels taller than the zoomed image, with the
// date caption in that strip.
inline constexpr uint32_t kCaptionStripBelow = 0x2000000;
// Holders kCaptionRoomWidth pixels wider than the zoomed image, with the date
// caption in that room; takes precedence over kCaptionStripBelow.
inline constexpr uint32_t kCaptionRoomBeside = 0x4000000;
// Log in to the server before the user check of a removal.
inline constexpr uint32_t kLoginBeforeRemovalCheck = 0x8000000;
// Seal pictures are drawn opaque (SRCAND) instead of with white transparent.
inline constexpr uint32_t kOpaquePictures = 0x40000000;

// The room the two caption bits add to a holder, in pixels.
inline constexpr int32_t kCaptionRoomWidth = 80;    // kCaptionRoomBeside
inline constexpr int32_t kCaptionStripHeight = 20;  // kCaptionStripBelow

}  // namespace velumar::option
