#pragma once
// What the window shows, written to a file for the checks that drive the
// real window from outside (tests/window): with TALLOW_WINDOW_PROBE=FILE the
// frame rewrites FILE whenever its state changes. Without the variable
// nothing is started.

class CMainFrame;
class CRowListDoc;

void StartWindowProbe(CMainFrame* frame, CRowListDoc* doc);
