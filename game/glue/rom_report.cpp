#include "game/glue/rom_report.h"

#include <cstdlib>
#include <cstring>

#include "game/glue/rom_identity_setting.h"

#include "runtime/cart/cart.h"
#include "runtime/base/text_utils.h"

// The digest of the accepted dump is filled in once it is known; until then
// the player or packager supplies it (rom_identity_setting.h), and without
// that no ROM verifies and the report says why.
const SnesRomIdentity kTindralRomIdentity = {
    /*expected_sha256_hex=*/"",
    /*revisions=*/nullptr,
    /*revision_count=*/0,
    /*game_name=*/"Tindral",
    /*hint=*/nullptr,
};

namespace {
void PrintSize(FILE *out, const char *what, uint64_t bytes) {
  char text[32];
  cart_size_text(bytes, text, sizeof text);
  std::fprintf(out, "%s: %s\n", what, bytes ? text : "none");
}
}  // namespace

int TindralRomReport(int argc, char **argv, const SnesRomIdentity *identity, FILE *out) {
  const SnesRomIdentity *built_in = identity ? identity : &kTindralRomIdentity;
  TindralIdentitySetting setting;
  const bool can_verify = TindralResolveIdentitySetting(built_in, &setting);
  if (!can_verify && setting.error[0])
    std::fprintf(out, "Identity setting refused (%s): %s.\n", setting.origin, setting.error);

  // The identity in force: the build's own, or the supplied digest (messages
  // then ask for "the original ROM" with that digest).
  SnesRomIdentity id = *built_in;
  if (can_verify) id.expected_sha256_hex = setting.sha256_hex;
  else id.expected_sha256_hex = "";

  char path[1024];
  if (!quillon_launcher_resolve_rom_identity(argc, argv, path, sizeof path, &id)) {
    std::fprintf(out, "No ROM chosen. Pass the path of your ROM dump: TindralRecomp path/to/rom.sfc\n");
    return 1;
  }

  SnesRomIdentityReport report;
  char message[1536];
  int32_t kind = snes_rom_identity_check_file(path, id.revisions, id.revision_count, id.expected_sha256_hex,
                                              id.game_name, id.hint, &report, message, sizeof message);
  // Both digests of a supplied identity must hold.
  const bool crc_disagrees = can_verify && kind == kRomVerified && setting.crc32_hex[0] &&
                             !StringEqualsNoCase(setting.crc32_hex, report.crc32_hex);
  std::fprintf(out, "ROM: %s\n", path);
  if (!can_verify) {
    std::fprintf(out,
                 "Verdict: not verified. This build does not carry the digest of the dump it needs, so it cannot "
                 "tell whether this is the right ROM. Supply the dump's digests in TND_ROM_SHA256 and TND_ROM_CRC32, "
                 "or in %s beside the program (lines \"sha256 = <64 hex digits>\" and \"crc32 = <8 hex "
                 "digits>\").\n",
                 kTindralIdentityFileName);
  } else {
    std::fprintf(out, "Identity: SHA-256 %s, CRC-32 %s (from %s)\n", setting.sha256_hex,
                 setting.crc32_hex[0] ? setting.crc32_hex : "not given", setting.origin);
    if (crc_disagrees) {
      std::fprintf(out,
                   "Verdict: not verified. The SHA-256 matches but the CRC-32 is %s, not %s: the identity setting "
                   "contradicts itself.\n",
                   report.crc32_hex, setting.crc32_hex);
    } else {
      std::fprintf(out, "Verdict: %s\n", snes_rom_verdict_title(kind));
      if (message[0]) std::fprintf(out, "%s\n", message);
    }
  }
  const bool verified = can_verify && kind == kRomVerified && !crc_disagrees;

  bool runnable = false;
  size_t size = 0;
  ReadFileStatus st;
  uint8_t *data = ReadFileBounded(path, kRomIdentityMaxFile, &size, &st);
  if (data) {
    // Without an identity the check computes no digests; show them anyway, so
    // a player can compare the dump with a published one.
    if (!report.sha256_hex[0])
      snes_rom_identity_check_image(data, size, nullptr, 0, nullptr, nullptr, nullptr, &report, nullptr, 0);
    if (report.sha256_hex[0]) std::fprintf(out, "SHA-256: %s  CRC-32: %s\n", report.sha256_hex, report.crc32_hex);
    char why[256];
    runnable = cart_image_check(data, size, why, sizeof why);
    Cart *cart = runnable ? cart_init(nullptr) : nullptr;
    std::fflush(out);
    // What the header declares and what the file holds, said for every file
    // the loader takes, refused or not.
    CartImageSizes sizes{};
    const bool sized = cart_image_sizes(data, size, &sizes);
    if (!runnable) {
      std::fprintf(out, "Board: none. %s\n", why);
    } else if (cart && cart_loadRom(cart, data, size, 0)) {
      std::fprintf(out, "Board: %s\n", cart_type_name(cart->type));
    } else {
      runnable = false;
      std::fprintf(out, "Board: the file does not load as a cartridge.\n");
    }
    if (sized) {
      PrintSize(out, "ROM in its header", sizes.declared);
      PrintSize(out, "ROM in the file", sizes.in_file);
      if (runnable && (sizes.declared == 0 || sizes.in_file > sizes.declared)) {
        char note[256];
        cart_image_size_text(&sizes, note, sizeof note);
        std::fprintf(out, "Warning: %s\n", note);
      }
    }
    if (runnable) PrintSize(out, "Battery RAM", cart->ram_size);
    cart_free(cart);
    std::free(data);
  } else {
    std::fprintf(out, "Board: the file cannot be read as a cartridge.\n");
  }
  if (!runnable) {
    std::fprintf(out, "This file cannot be played; choose another dump.\n");
    return 1;
  }
  // The check alone never starts the game; say how to.
  std::fprintf(out, "To play it, start the program with the ROM and without --check-rom.\n");
  return verified ? 0 : 1;
}
