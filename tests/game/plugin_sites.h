// Every plug-in's expected ROM bytes and free areas, as its tests plant them
// and the real-dump tier checks them.
#pragma once
#include <vector>

#include "tests/game/support/plugin_kit.h"

// Each entry holds a label, a ROM address and the bytes expected there; an entry with an empty
// byte list carries a length instead and stands for a free area. Parking is one of these: 24 bytes
// from $C73100, directly behind the gold battle's script block, whose 256 bytes from $C73000 end
// at $C730FF. That block cannot grow without running into the parking.
inline const std::vector<kit::ExpectedSite> kBossRushSites = {
    {"boss rush: title menu", 0xC719D3, {0x5D, 0x36, 0x10, 0x86, 0x00, 0x49, 0x05, 0x5B, 0x02, 0x5F, 0x37, 0x10}},
    {"boss rush: title choice", 0xC718A8, {0x5D, 0x36, 0x10, 0x86, 0x00, 0x49, 0x26}},
    {"boss rush: normal screens", 0xC70B82, {0x5D, 0x1A, 0x63, 0x86}},
    {"boss rush: start site A", 0xC71918, {0x0F, 0x03}},
    {"boss rush: start site B", 0xC7193A, {0x0F, 0x03}},
    {"boss rush: parking", 0xC73100, {}, 24},
};

inline const std::vector<kit::ExpectedSite> kCoopSites = {
    {"co-op: palette allocator full", 0xC00303, {0xA9, 0xFF}},
    {"co-op: seat colouring", 0xC437B0, {0x48}},
    {"co-op: seat colouring return", 0xC437CC, {0x60}},
    {"co-op: time-stop freeze", 0xC542E9, {0x86, 0x8D, 0xA9, 0x43}},
};

// The sound stub's 27 bytes run from $C57180 to $C5719A, below the HUD faces' routines, which
// begin at $C57200.
inline const std::vector<kit::ExpectedSite> kPauseMenuSites = {
    {"pause menu: pause-loop test", 0xC500B7, {0x64, 0xB1, 0xA0, 0x04}},
    {"pause menu: sound call", 0xC50096, {0x22, 0xED, 0x0C, 0xC0}},
    {"pause menu: sound stub", 0xC57180, {}, 27},
};

inline const std::vector<kit::ExpectedSite> kMookraSites = {
    {"mounts: limit byte A", 0xC45150, {5}},
    {"mounts: limit byte B", 0xC45158, {5}},
    {"mounts: stub area", 0xC45B80, {}, 160},
};

inline const std::vector<kit::ExpectedSite> kGoldBattleSites = {
    {"gold battle: settings count", 0xC048C4, {10}},
    {"gold battle: left script entry", 0xC69175, {0x5D, 0x5D, 0x62, 0x6D, 0x10, 0x8A}},
    {"gold battle: right script entry", 0xC692D8, {0x5D, 0x5D, 0x62, 0x6D, 0x18, 0x86}},
    {"gold battle: drop call", 0xC436E8, {0x20, 0xCD, 0x37}},
    {"gold battle: script block", 0xC73000, {}, 256},
};

// The pad step has the same address and bytes as the one in kBattleRulesSites, so a change to
// either entry must be made in both. The sound stub ends at $C57517, just short of the battle
// rules' sound routine at $C57520.
inline const std::vector<kit::ExpectedSite> kBattleVariantsSites = {
    {"battle variants: pad step", 0xC00AF9, {0xFA, 0x7A, 0x6B}},
    {"battle variants: sound stub", 0xC57500, {}, 24},
};

// The two free areas touch: 0x100 bytes from $C57200 end where the release routines begin at
// $C57300, and those run on to $C5743F.
inline const std::vector<kit::ExpectedSite> kNormalHudSites = {
    {"HUD faces: tick call", 0xC505F1, {0x22, 0x86, 0x0C, 0xC5}},
    {"HUD faces: HUD routine branch", 0xC5126B, {0xF0, 0x52}},
    {"HUD faces: death point", 0xC436FF, {0xAD, 0x1A, 0x1D, 0x89, 0x01}},
    {"HUD faces: respawn call", 0xC42B33, {0x22, 0x07, 0x13, 0xC5}},
    {"HUD faces: tick", 0xC50608, {0x20, 0xCD, 0x06}},
    {"HUD faces: video-memory-full exit", 0xC0193A, {0x80, 0x02, 0x80, 0x00}},
    {"HUD faces: routines", 0xC57200, {}, 0x100},
    {"HUD faces: release routines", 0xC57300, {}, 0x140},
};

// The sound routine takes $C57520 to $C57537 and the kick routine starts at $C57540, which leaves
// eight bytes between them.
inline const std::vector<kit::ExpectedSite> kBattleRulesSites = {
    {"battle rules: pad step", 0xC00AF9, {0xFA, 0x7A, 0x6B}},
    {"battle rules: sound routine", 0xC57520, {}, 24},
    {"battle rules: kick routine", 0xC57540, {}, 26},
};

// The three-byte grid cell entries begin right behind sites of the extra characters: the site at
// $C68B1C covers three bytes up to $C68B1E, and the first table's entry starts at $C68B1F. The
// three free areas end at $C26039, below the extra characters' own area at $C26040.
inline const std::vector<kit::ExpectedSite> kSubordinateSites = {
    {"subordinate: grid cell 9, first table", 0xC68B1F, {0x4F, 0x00, 0x4A}},
    {"subordinate: grid cell 9, colour", 0xC68B2E, {0x00}},
    {"subordinate: grid cell 9, second table", 0xC68B01, {0x4F, 0x01, 0x4A}},
    {"subordinate: grid cell 9, third table", 0xC68B0F, {0x4F, 0x05, 0x4A}},
    {"subordinate: grid draw step", 0xC21276, {0xCE, 0x28, 0x1D, 0xA9, 0x90, 0x22, 0x09, 0x00, 0xC0}},
    {"subordinate: face table read", 0xC5129B, {0xBF}},
    {"subordinate: face table read 2", 0xC51319, {0xBF}},
    {"subordinate: alternate table read", 0xC512EE, {0xBF}},
    {"subordinate: grid routine", 0xC26000, {}, 14},
    {"subordinate: face table", 0xC26020, {}, 10},
    {"subordinate: alternate table", 0xC26030, {}, 10},
};

// The extra characters' expected bytes and free area; the 19 and 15 sites of
// the two long addresses of the picker's cell tables follow.
inline const std::vector<uint32_t> kExtraCharacterTableSites = {
    0xC21240, 0xC212B5, 0xC68AD5, 0xC68AFE, 0xC68B1C, 0xC68C2F, 0xC68CA5, 0xC68D19, 0xC68D8D, 0xC68DE9,
    0xC69ACE, 0xC69BDA, 0xC69C43, 0xC69CB6, 0xC69D1D, 0xC69D6C, 0xC69E1C, 0xC6A560, 0xC6A671};
inline const std::vector<uint32_t> kExtraColourTableSites = {
    0xC212C3, 0xC68AE5, 0xC68B0C, 0xC68B2A, 0xC68C49, 0xC68CBF, 0xC68D33, 0xC68DA7,
    0xC69ADF, 0xC69BF4, 0xC69C5D, 0xC69CD0, 0xC69D37, 0xC69E3D, 0xC6A684};
// The lambda fills the list once, at start-up: 14 entries written out, then 19 and 15 made from
// the two address lists, 48 in all. Those address lists must stay defined above it, because it
// reads them while it is being initialised.
inline const std::vector<kit::ExpectedSite> kExtraCharactersSites = [] {
  std::vector<kit::ExpectedSite> sites = {
    {"extra characters: cursor right", 0xC68C02,
     {0x7B, 0x34, 0x10, 0x5D, 0x34, 0x10, 0x86, 0x06, 0x49, 0x05, 0x5B, 0x01, 0x5F, 0x34, 0x10}},
    {"extra characters: cursor left", 0xC68C78,
     {0x7F, 0x34, 0x10, 0x5D, 0x34, 0x10, 0x86, 0x05, 0x49, 0x05, 0x5B, 0x0A, 0x5F, 0x34, 0x10}},
    {"extra characters: cursor up", 0xC68CEE, {0x5D, 0x34, 0x10, 0x96, 0x06, 0x49, 0x0A, 0x5D, 0x34, 0x10, 0x61}},
    {"extra characters: cursor down", 0xC68D62, {0x5D, 0x34, 0x10, 0x96, 0x06, 0x49, 0x0A, 0x5D, 0x34, 0x10, 0x61}},
    {"extra characters: portrait", 0xC213E7, {0x3A, 0x29, 0x0F, 0xAA}},
    {"extra characters: portrait 2", 0xC21356, {0x3A, 0x29, 0x0F, 0xAA}},
    {"extra characters: stage init", 0xC42A3C, {0xBF, 0x5F, 0x62, 0x7E, 0x3A}},
    {"extra characters: cursor x", 0xC0C93A, {0xBF, 0x76, 0xC9, 0x80}},
    {"extra characters: cursor y", 0xC0C941, {0xBF, 0x80, 0xC9, 0x80}},
    {"extra characters: stock x", 0xC212D2, {0x05, 0x0A, 0x0F, 0x14, 0x19, 0x05, 0x0A, 0x0F, 0x14, 0x19}},
    {"extra characters: grid y", 0xC212DC, {0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x14, 0x14, 0x14, 0x14, 0x14}},
    {"extra characters: set character", 0xC43BDF, {0x9C, 0xE7, 0x0A, 0x9D, 0xC2, 0x16}},
    {"extra characters: champion table", 0xC67971, {0xD1, 0x74, 0xC6}},
    {"extra characters: free area", 0xC26040, {}, 288},
  };
  // The address is stored low byte first, so C9 62 7E stands for $7E62C9; the colour sites in the
  // next loop hold $7E62D3, ten bytes further on.
  for (uint32_t a : kExtraCharacterTableSites) sites.push_back({"extra characters: cell characters", a, {0xC9, 0x62, 0x7E}});
  for (uint32_t a : kExtraColourTableSites) sites.push_back({"extra characters: cell colours", a, {0xD3, 0x62, 0x7E}});
  return sites;
}();

// The special abilities' guarded hooks; a kill store may index by X (9D) or
// Y (99), so only its address bytes are expected.
inline const std::vector<uint32_t> kAbilityKillStores = {
    0xC119A6, 0xC31197, 0xC313A4, 0xC315B6, 0xC32CAE, 0xC33CA2, 0xC34D0A, 0xC5594A, 0xC5595B, 0xC02DAA, 0xC03748,
    0xC03775, 0xC32422, 0xC32699, 0xC326B7, 0xC3363E, 0xC337D4, 0xC316DA, 0xC317F2, 0xC317FB, 0xC32133, 0xC442E5};
// Built in the same way as the extra characters' list: four entries written out and one for each
// of the 22 kill stores, so kAbilityKillStores must be defined first.
inline const std::vector<kit::ExpectedSite> kSpecialAbilitiesSites = [] {
  std::vector<kit::ExpectedSite> sites = {
    {"special abilities: death check", 0xC42CFE, {0x29, 0x04}},
    {"special abilities: time stop", 0xC542D3, {0xDA, 0xA5, 0x8D}},
    {"special abilities: bomb range", 0xC43040, {0x22, 0x68, 0x1A, 0xC5}},
    {"special abilities: bomb range 2", 0xC42787, {0x22, 0x6D, 0x1A, 0xC5}},
  };
  // The listed address is that of the opcode, so the check starts one byte later: for $C119A6 the
  // bytes A2 15 are expected from $C119A7.
  for (uint32_t a : kAbilityKillStores) sites.push_back({"special abilities: kill store", a + 1, {0xA2, 0x15}});
  return sites;
}();

// Returns a fresh copy of the lists joined in the order below. A site that two plug-ins share,
// such as the pad step at $C00AF9, appears twice.
inline std::vector<kit::ExpectedSite> AllPluginSites() {
  std::vector<kit::ExpectedSite> all;
  // Pointers keep the initialiser list from copying each vector. A new plug-in's list has to be
  // added here by hand, or callers of this function will not see it.
  for (const auto *list : {&kBossRushSites, &kCoopSites, &kPauseMenuSites, &kMookraSites, &kGoldBattleSites,
                            &kBattleVariantsSites, &kNormalHudSites, &kBattleRulesSites, &kSubordinateSites,
                            &kExtraCharactersSites, &kSpecialAbilitiesSites})
    all.insert(all.end(), list->begin(), list->end());
  return all;
}

