// The packages of the game's own plug-ins. They ship as manifests without a
// target in assets/mods beside the executable; at start the program writes
// each into the mods folder (packages/<id>/<version>/manifest.toml) with the
// target of the ROM it was made for, so the Mods page lists them and the
// player switches their features on (every feature is off by default).
#pragma once

extern "C" {

// Writes every "*.toml" of `templates_dir` into `mods_dir` for the game id
// and the ROM's SHA-256 (64 hexadecimal digits, either case), leaving a
// manifest that already reads the same; the number of packages now in place.
// A template without a plain top-level id and version, or one that cannot be
// written, is skipped with a line on standard error.
int HostWritePreloadedPackages(const char *templates_dir, const char *mods_dir, const char *game_id,
                               const char *rom_sha256);

}  // extern "C"
