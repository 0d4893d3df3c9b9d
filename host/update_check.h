// The main program's side of updating: it finds the updater program beside
// the game, asks it in the background whether a newer release exists, shows
// the answer in the launcher (the installed version, an update button with its
// note, and the netplay notice while the versions differ) and, on request,
// starts the updater and lets the launcher close. It never downloads itself.
//
// Settings (environment, else the build's defaults, empty unless set):
//   TND_RELEASE_PAGE_URL   the release notes and downloads page
//   TND_COMMUNITY_URL      the chat service's community invite
//   TND_NO_UPDATE_CHECK    set (any value, even empty): no background check
#pragma once
#include <cstddef>

struct RecompLauncherCConfig;

// Where an update started from the launcher that did not finish leaves its
// reason (relative to the installation folder): the updater writes it before
// it starts the game again, and the launcher shows it once and removes it.
constexpr const char *kTndUpdateFailedFile = ".cache/update-failed.txt";
// The same reason in the environment of the game the updater (or its window)
// starts again, for an installation where that file cannot be written.
constexpr const char *kTndUpdateFailedEnv = "TND_UPDATE_FAILED";

extern "C" {

// The launcher configuration's update part (the game's hook calls it after
// the chat-service callbacks): the link list, the version label and the
// netplay notice, and with an updater the update button and its note; starts
// the check unless switched off.
void TndConfigureLauncherUpdate(RecompLauncherCConfig *config);
// Finds the updater ("updater/TindralUpdater", else "TindralUpdater", in the
// executable's folder, which must hold "VERSION"). 1 with both paths filled.
int TndFindUpdater(char *updater, size_t updater_size, char *folder, size_t folder_size);
// Starts the updater in update mode (wait for this process, update, start the
// game again). 1 on success; the message for the launcher goes to `msg`.
int TndStartUpdater(char *msg, size_t msg_size);

}  // extern "C"

// The outcome of one check, as the launcher shows it.
struct TndCheckTexts {
  char note[320];
  char netplay_notice[320];
};
// Runs `updater --check --dir folder` and turns its answer into the texts;
// `local` is the installed version ("" when unknown); waits at most `wait_ms`.
void TndRunUpdateCheck(const char *updater, const char *folder, const char *local, long wait_ms, TndCheckTexts *out);
// The installed version from "<folder>/VERSION" (first word, at most 31
// characters); `fallback` when missing or empty.
void TndReadInstalledVersion(const char *folder, const char *fallback, char *out, size_t size);

// Tests: the folder searched in place of the executable's (null: the
// executable's), waiting for the running check, and forgetting every text.
void TndUpdateSetSearchFolderForTests(const char *folder);
void TndUpdateCheckJoinForTests(void);
void TndUpdateResetForTests(void);
