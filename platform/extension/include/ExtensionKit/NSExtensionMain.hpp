#pragma once

// The extension's entry. Loads the main bundle, creates the principal class that its Info.plist names
// (dictionary "NSExtension", key "NSExtensionPrincipalClass") through the class registry, hands it the
// request built from the command line (see NSExtensionHostOptions), shows its root view in a window or
// headless, and runs the main run loop until the request ends; then the window goes and the loads
// still running finish before it returns (one way out for every ending). Returns the process's exit
// status: 0 completed with every item handled, 1 cancelled or unusable (bad arguments, nothing to share,
// no Info.plist, unknown class), 2 timed out, 3 completed but the extension reported a failed item.
// Main thread only.
int NSExtensionMain(int argc, char** argv);
