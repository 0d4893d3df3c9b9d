// Per-frame diagnostic traces, each switched on by an environment variable
// naming its file: work RAM, audio RAM and S-DSP register changes as JSON
// lines, and the raw S-DSP output.
#pragma once

void rtl_frame_traces_after_frame();
