// What the shell lends to the layers below it: the window size asked for and
// the line reader of the viewer's prompt.
#pragma once

#include <string>

struct session_state {
    int xwin_xsize = 300;  // requested size of the X window (-geometry, show/view3d x.. y..)
    int xwin_ysize = 300;
    int offscreen = 0;  // 1: pictures are drawn in memory only, no display is opened
    // Reads one line for the viewer's "view>" prompt (printed by the caller),
    // kept out of the main history; installed by the shell. At a terminal the
    // line is edited with a history of the viewer's own, and Ctrl-C (also one
    // still pending from the drawing) abandons it: the line comes back empty
    // and the interrupt is lowered. The line is read whole. Returns its length.
    int (*read_view_line)(std::string& line) = nullptr;
};

extern session_state session;
