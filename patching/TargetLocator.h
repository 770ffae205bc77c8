#pragma once
// Finds the directory of the product's executable for the patch run.
//
// The directory comes from the product's "App Paths" registry entry, in its
// short (8.3) form where that can be had, when the executable is found there;
// otherwise the user picks the executable in the find dialog, which insists on
// the exact name, and its directory is taken, again in short form. A failed
// registry read shows as one line of the system's text in the message list
// and leaves the directory text empty. When the user gives up, the process
// ends with status 0.
//
// The directory text always fits the engine's command line (CommandLineFits):
// a registered value is read to at most 129 characters, and a chosen file
// whose directory would not fit is refused with a box, and the dialog comes
// again.

class CPatchDlg;

// Fills `directory` (patching::kPathTextSize bytes) with the product's
// directory, through `dialog`'s registry read and find dialog. Returns only
// with the directory filled.
void LocateTarget(CPatchDlg& dialog, char* directory);
