/* The paths the build gives a test binary (assembled programs, helper
   programs, fixture folders in the checkout): each one's definition names
   only a look-up, TINDRAL_TONE_PAD expands to tindral_test_path("TINDRAL_TONE_PAD"),
   and the binary's one generated source (tests/CMakeLists.txt) holds the
   paths. The compiler's command lines then read the same in every clone, so
   a new clone's folder hits the compiler cache. */
#pragma once
#ifdef __cplusplus
extern "C" {
#endif
/* The path the build gave NAME; a name the build gave no path ends the test
   binary with a message (a definition and its table are written together). */
const char *tindral_test_path(const char *name);
#ifdef __cplusplus
}
#endif
