// The host's runtime table filled from this project's console runtime: the
// game registered with RtlRegisterGame, the console made by the linked
// program's SnesInit, frames through RtlRunFrame, the picture processor's
// render target and the widescreen copy.
#pragma once

struct HostGameRuntime;

extern "C" {

// The table (for tests that wrap one of its slots).
const HostGameRuntime *quillon_console_runtime(void);
// Installs it as the host's runtime (quillon_host_set_runtime).
void quillon_host_use_console_runtime(void);

}  // extern "C"
