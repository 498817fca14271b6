#pragma once

// Start-up measurement, opt in: with UIKIT_REPORT_FIRST_FRAME set (not empty), the first frame the
// process draws, in a window or offscreen, is reported once on stderr as
//   uikit: first frame at <seconds> (monotonic)
// read from the system-wide monotonic clock, so that whoever started the process can subtract its own
// reading of the same clock taken just before the start. Main thread only.
void reportFrameDrawn();
