// Release versions: up to three numbers ("3.2.10", with or without a leading
// "v"), and a pre-release suffix after a "-" ("3.2.2-beta"), which comes
// before the release itself. A fourth number and build text are ignored.
#pragma once

// 1 when version `a` is newer than version `b`.
int TndVersionNewer(const char *a, const char *b);
