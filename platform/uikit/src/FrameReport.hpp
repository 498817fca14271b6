#pragma once

// Start-up measurement, opt in: with UIKIT_REPORT_FIRST_FRAME set (not empty), the first frame the
// process draws, in a window or offscreen, is reported once on stderr as
//   uikit: first frame at <seconds> (monotonic) after <seconds> of processor time
// read from the system-wide monotonic clock, so that whoever started the process can subtract its own
// reading of the same clock taken just before the start; the processor time the process used until then
// tells the work apart from waiting on a busy machine. Main thread only.
void reportFrameDrawn();
