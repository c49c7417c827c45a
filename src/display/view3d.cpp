// view3d: the top field as a shaded perspective surface, and the viewing mode
// with its "view>" prompt that moves the eye and the light and changes the
// shading, scale, grid step and tiling.
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/interrupt.h"
#include "core/msg.h"
#include "core/session.h"
#include "core/settings.h"
#include "display/display.h"
#include "display/view3d.h"
#include "display/xwin.h"

view_state view;

namespace {

const char* on_off(bool b) { return b ? "ON" : "OFF"; }

// The light vector to length 1; a zero vector has no direction and stays zero.
void normalise_light() {
    double len = std::sqrt(view.l1 * view.l1 + view.l2 * view.l2 + view.l3 * view.l3);
    if (!(len > 0) || !std::isfinite(len)) return;
    view.l1 /= len;
    view.l2 /= len;
    view.l3 /= len;
}

// Up to three reals separated by white space; reading stops at the first one
// that is missing or not a finite number, the rest keep their values.
void read_three(const char* s, double* a, double* b, double* c) {
    double* dst[3] = {a, b, c};
    for (double* d : dst) {
        char* end = nullptr;
        double v = std::strtod(s, &end);
        if (end == s || !std::isfinite(v)) return;
        *d = v;
        s = end;
    }
}

// An integer at the start of s (white space skipped); no digits give 0.
int leading_int(const char* s) {
    int v = 0;
    scan_int(s, &v);
    return v;
}

void print_variables(const hf_entry& e) {
    out("eye coords:   %f %f %f\n", view.ex, view.ey, view.ez);
    out("light vector: %f %f %f\n", view.l1, view.l2, view.l3);
    out("vertical scale: %f\n", view.vscale);
    out("lightsource I:  %f\n", view.intensity);
    out("contrast maximization is %s.\n", on_off(view.contrast));
    out("color min,max: %d - %d\n", view.cmin, view.cmax);
    out("grid spacing P%d", vars.nskip);
    out(" update is %s", on_off(view.update));
    out(" clear is %s.\n", on_off(view.clear));
    out("%s is (%d x %d)  window: %d x %d\n", e.name, e.xsize, e.ysize, view.win_w, view.win_h);
}

void print_help() {
    static const char* const text[] = {
        "----------- Vistrel Help ------------------------\n",
        "---  There are six shading options as follows:\n",
        "S0  wireframe   S1  height-shading\n",
        "S2  slope       S3  lightsource\n",
        "S4, S5  external elevation index map\n",
        "L x y z   vector to lightsource (affects S3 mode only)\n",
        "E x y z   position of viewer (eye)\n",
        "B/F   move eye position back/forward.\n",
        "U/D   move eye position up/down\n",
        "M     toggle 'maximize contrast' mode\n",
        "\n",
        ">/<   brighter/darker (S3 mode only)\n",
        "+/-   change vertical scaling of heightfield.\n",
        "T     tile heightfield in a 2x3 array\n",
        "Pn    draw only every nth line, for faster preview.\n",
        "V     print variables   W update?    H help\n",
        "snap fn  write the picture on show, eg   snap view.png\n",
        "R fn  read in a new file, eg   R output.pgm\n",
        "Map fn read in an elevation colormap for S4 mode\n",
        "Q     quit\n",
        "\n",
    };
    for (const char* line : text) {
        if (interrupted()) return;
        out("%s", line);
    }
}

// The window size read afresh, the screen centre and the vertical offset.
void read_window_size() {
    view.win_w = xw_width();
    view.win_h = xw_height();
    view.cx = short(view.win_w / 2);
    view.cy = short(view.win_h / 2);
}

// One picture. A window lost since the last one is replaced by a new one.
// 1 when an interrupt stopped the drawing (the flag still raised).
int picture(const hf_entry& e) {
    bool fresh = false;
    if (xw_ready(session.xwin_xsize, session.xwin_ysize, &fresh)) return 0;
    read_window_size();
    view.yoff = view_offset();
    if (view.clear) xw_clear();
    // Nodata lies flat at the lowest height (0 when nothing is finite).
    float floor = std::isfinite(e.min) ? e.min : 0.0f;
    return render_grid(e.re(), e.xsize, e.ysize, vars.shader, vars.v_tile, floor);
}

// The option words of view3d; the pause goes to *pause.
void read_view_options(const command& c, int* pause) {
    for (int k = 1; k < c.n; k++) {
        const char* w = c[k];
        switch (std::tolower((unsigned char)w[0])) {
        case 'p': scan_int(w + 1, &vars.nskip); break;
        case 'w': scan_int(w + 1, pause); break;
        case 's': scan_int(w + 1, &vars.shader); break;
        case 't': scan_int(w + 1, &vars.v_tile); break;
        case 'x': scan_int(w + 1, &session.xwin_xsize); break;
        case 'y': scan_int(w + 1, &session.xwin_ysize); break;
        case 'g': scan_int(w + 1, &vars.graphmode); break;
        default: out("view: %s not recognized.\n", w); break;
        }
    }
}

// snap FILE.png at the prompt: the picture on show, the viewer's state as it
// was. One file name and nothing after it.
bool snap_failed = false;  // a snap at this view3d's prompt failed

void view_snap(const char* line) {
    auto blank = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n'; };
    const char* p = line;
    while (blank(*p)) p++;
    while (*p && !blank(*p)) p++;  // the command word
    while (blank(*p)) p++;
    const char* name = p;
    while (*p && !blank(*p)) p++;
    std::string path(name, size_t(p - name));
    while (blank(*p)) p++;
    if (path.empty()) {
        out("usage: snap FILE.png\n");
        snap_failed = true;
    } else if (*p) {
        const char* extra = p;
        while (*p && !blank(*p)) p++;
        out("snap: %s not recognized.\n", std::string(extra, size_t(p - extra)).c_str());
        snap_failed = true;
    } else if (snap_file(path.c_str()) != 0 && !interrupted()) {
        snap_failed = true;
    }
}

// One line typed at the "view>" prompt. Returns true for Q (leave the viewer);
// *redraw is cleared by the commands that only print.
bool view_command(const char* line, const hf_entry& e, bool* redraw) {
    char first = char(std::tolower((unsigned char)line[0]));
    char word1[80] = "", word2[80] = "";
    std::sscanf(line, "%79s %79s", word1, word2);
    if (first == '+') {
        view.vscale *= 1.3;
    } else if (first == '-') {
        view.vscale /= 1.3;
    } else if (first == 'u') {
        view.ey -= 0.8;
    } else if (first == 'd') {
        view.ey += 0.8;
    } else if (first == 'b') {
        view.ez -= 1.0;
    } else if (first == '>') {
        view.intensity *= 1.2;
    } else if (first == '<') {
        view.intensity /= 1.2;
    } else if (cmd_match(line, "sleep", 3)) {
        flush_out();
        sleep(5);
    } else if (std::strcmp(word1, "map") == 0) {
        out("This feature not yet supported; sorry.\n");
    } else if (first == 'm') {
        view.contrast = !view.contrast;
    } else if (first == 'w') {
        view.update = !view.update;
    } else if (first == 'v') {
        print_variables(e);
        *redraw = false;
    } else if (first == 'l') {
        view.contrast = false;
        read_three(line + 1, &view.l1, &view.l2, &view.l3);
        normalise_light();
    } else if (first == 'e') {
        view.contrast = false;
        read_three(line + 1, &view.ex, &view.ey, &view.ez);
        if (view.ez > -1.01) view.ez = -1.01;
    } else if (first == 'f') {
        view.ez += 0.5;
        if (view.ez >= -1.1) view.ez = -1.1;
    } else if (first == 'h' || first == '?') {
        print_help();
        *redraw = false;
    } else if (first == 't') {
        vars.v_tile = vars.v_tile ? 0 : 1;
    } else if (cmd_match(word1, "snap", 3)) {
        view_snap(line);
        *redraw = false;
    } else if (first == 's') {
        view.contrast = false;
        int n = leading_int(line + 1);
        if (n < 0) n = 0;
        if (n > 5) n = 5;
        if (n > 3) {
            out("Must load colormap first ( map <filename> ).\n");
            n = 0;
        }
        vars.shader = n;
    } else if (first == 'r') {
        out("sorry, this feature not supported yet.\n");
    } else if (first == 'p') {
        int n = leading_int(line + 1);
        vars.nskip = n < 1 ? 1 : n;
    } else if (first == 'q') {
        return true;
    } else {
        out("%s not understood.\n", line);
        *redraw = false;
    }
    return false;
}

}  // namespace

// view3d [options]: reads the top entry, leaves the stack unchanged; runs the
// viewing mode until Q (or the end of a script), or draws once and returns
// after a Wn pause. Options: Pn (nskip), Wn (pause), Sn (shader), Tn (v_tile),
// Xn / Yn (size of a window yet to be opened), Gn (graphmode); others:
// "view: %s not recognized.\n". `top` holds a field (the row refuses an empty
// stack with "No matrix to view.\n"). Messages: the window's opening messages (result 1 when it cannot be opened), the
// field's size, the grid-step notes, "Type 'h' for help." and the viewer's own.
bool view3d_snap_failed() { return snap_failed; }

int view3d(const hf_entry& top, const command& c) {
    if (view.first_view) {
        vars.nskip = top.xsize / 25 > 1 ? top.xsize / 25 : 1;
        view.first_view = false;
    }
    snap_failed = false;
    int pause = 0;
    read_view_options(c, &pause);
    if (pause < 0) pause = 0;
    if (vars.nskip < 1) vars.nskip = 1;
    if (vars.shader < SHADE_WIRE) vars.shader = SHADE_WIRE;
    if (vars.shader > SHADE_LIGHT) vars.shader = SHADE_LIGHT;
    if (vars.graphmode > 3) vars.graphmode = 3;

    bool fresh = false;
    if (xw_ready(session.xwin_xsize, session.xwin_ysize, &fresh)) return 1;
    if (!fresh) {
        session.xwin_xsize = xw_width();
        session.xwin_ysize = xw_height();
    }

    out("%s is a (%d x %d) heightfield.\n", top.name, top.xsize, top.ysize);
    if (vars.nskip != 1) {
        out("Note: For faster preview, P%d has been set.\n", vars.nskip);
        out("To see full resolution, enter P1.\n");
    }
    read_window_size();
    view.vscale = 0.3;
    view.persp = 0.3;
    view.near_limit = 0.001;
    normalise_light();
    view.intensity = 0.8;
    view.contrast = false;
    view.cmin = 0;
    view.cmax = 127;
    out("Type 'h' for help.");
    if (pause > 0) out("  %d second pause...", pause);
    out("\n");

    bool redraw = true;
    for (;;) {
        if (redraw && view.update && picture(top)) {
            // Ctrl-C while drawing: the prompt comes back at once. A paused
            // view has no prompt: the interrupt ends the command.
            if (pause > 0) return 1;
            clear_interrupt();
            out("Interrupted.\n");
        }
        // A paused view draws (at most) once and hands back to the shell, also
        // when updating was switched off in an earlier viewing.
        if (pause > 0) {
            flush_out();
            sleep(unsigned(pause));
            return 0;
        }
        redraw = true;
        std::string line;
        do {
            out("view>");
            session.read_view_line(line);
        } while (line.empty());
        if (view_command(line.c_str(), top, &redraw)) return 0;
    }
}
