// erode: hydraulic erosion of the top field by simulated water droplets.
//
// The droplet model is the one of H. T. Beyer, "Implementation of a method for
// hydraulic erosion", Bachelor's thesis, Technische Universitaet Muenchen,
// 2015; the parameter names (inertia, capacity, deposition, erosion,
// evaporation, radius, maximum path length, minimum slope, gravity) are his.
// A droplet starts at a random place with water 1, speed 1 and no sediment,
// and at every step:
//
//  1. takes the height and gradient at its position, bilinearly interpolated
//     from the four corners of its cell;
//  2. turns: dir = dir * inertia - gradient * (1 - inertia), normalised (a
//     random direction when that is zero), and moves one element length;
//  3. compares the new height with the old one (h_dif = new - old):
//     - uphill (h_dif > 0) it drops what fills the rise, at most all it holds;
//     - downhill its capacity is max(-h_dif, min_slope) * speed * water *
//       capacity; holding more, it drops the share `deposition` of the
//       excess; holding less, it takes the share `erosion` of the free
//       capacity, never more than -h_dif (so it never digs a hole deeper than
//       the step it goes down), from every point within `radius` of its old
//       position, weighted by max(0, radius - distance) (the weights are
//       worked out once for 4 x 4 places in a cell, so the distance is
//       measured from a place at most 1/8 of an element off in x and y);
//     dropped material goes to the four corners of the old position's cell by
//     the bilinear weights;
//  4. speeds up going down and slows going up: speed = sqrt(speed^2 - h_dif *
//     gravity), and at least 0; loses the share `evaporation` of its water.
//
// A droplet ends after the maximum number of steps, or when its next step
// would leave a field that does not wrap; then it drops all it still carries
// at its last position inside the field, so the field's sum stays what it
// was (to float rounding: what a droplet carries is what the field, as
// stored, gave up). On a field that wraps (the tile test of the neighbour
// operations) droplets run across the edges and go on from the opposite side.
//
// Random draws: two per droplet for its start (x, then y), and one for each
// random direction it takes.
#include "hydro/erode.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <utility>
#include <vector>

#include "analysis/analysis.h"
#include "analysis/edge.h"
#include "core/interrupt.h"
#include "core/msg.h"
#include "store/hf.h"
#include "synth/rng.h"

namespace {

const int max_radius = 32;
const double two_pi = 6.283185307179586;
const long long dot_every = 100000;  // droplets between two progress dots
const long long batch = 1024;        // droplets between two interrupt tests
const int brush_steps = 4;           // brush positions per cell and axis
const int slots = 4;                 // droplets in flight at a time

// A position in a cell: the indices of its four corners (edge rule applied)
// and the fractions within the cell.
struct cell {
    size_t i00, i10, i01, i11;  // (x0, y0), (x0 + 1, y0), (x0, y0 + 1), (x0 + 1, y0 + 1)
    double u, v;                // fractions along x and y
};

// Height and gradient of the bilinear surface at a position.
struct sample {
    double h, gx, gy;
};

// A droplet in flight.
struct droplet {
    double x, y;      // position, (column, row) in element units
    double dx, dy;    // direction of the last step
    double speed, water, sediment;
    int step;         // steps made
    bool live;
};

struct eroder {
    float* z;
    int w, h;
    bool wrap;
    erode_params p;
    int n;                       // side of the brush's box, 2 radius
    int pitch;                   // n rounded up to a multiple of 4: a box's row length
    std::vector<float> brushes;  // brush_steps^2 boxes of n rows of `pitch` weights
    std::vector<double> sums;    // the sum of each box's weights
    std::vector<long> col, row;  // a brush's column and row indices, -1 outside

    eroder(hf_entry& e, bool tiled, const erode_params& params)
        : z(e.re()), w(e.xsize), h(e.ysize), wrap(tiled), p(params), n(2 * params.radius),
          pitch((n + 3) / 4 * 4), brushes(size_t(brush_steps) * brush_steps * size_t(n) * size_t(pitch)),
          sums(size_t(brush_steps) * brush_steps), col(size_t(n)), row(size_t(n)) {
        // The weights radius - distance (0 beyond the radius) of the box
        // around a position in its cell, for brush_steps x brush_steps
        // positions at the centres of equal parts of the cell. The box's
        // corner lies radius - 1 elements above and left of the cell's; the
        // columns beyond n, there to give every row whole groups of four,
        // weigh 0.
        for (int qy = 0; qy < brush_steps; qy++)
            for (int qx = 0; qx < brush_steps; qx++) {
                const double fx = (qx + 0.5) / brush_steps + p.radius - 1;
                const double fy = (qy + 0.5) / brush_steps + p.radius - 1;
                float* wt = &brushes[size_t(qy * brush_steps + qx) * size_t(n) * size_t(pitch)];
                double sum = 0;
                for (int j = 0; j < n; j++)
                    for (int k = 0; k < n; k++) {
                        const double d = p.radius - std::hypot(k - fx, j - fy);
                        wt[j * pitch + k] = d > 0 ? float(d) : 0.0f;
                        sum += wt[j * pitch + k];
                    }
                sums[size_t(qy * brush_steps + qx)] = sum;
            }
    }

    // The next index after i (in 0 .. n - 1) by the edge rule.
    int next(int i, int size) const { return i + 1 < size ? i + 1 : edge_index(i + 1, size, wrap); }

    // The cell of a position inside the field (0 <= x < w, or <= w - 1 when
    // not wrapping; likewise y).
    cell locate(double x, double y) const {
        int x0 = int(x), y0 = int(y);
        int x1 = next(x0, w), y1 = next(y0, h);
        size_t r0 = size_t(y0) * size_t(w), r1 = size_t(y1) * size_t(w);
        return {r0 + size_t(x0), r0 + size_t(x1), r1 + size_t(x0), r1 + size_t(x1), x - x0, y - y0};
    }

    // The one bilinear sampler of the droplets: height and its gradient.
    sample at(const cell& c) const {
        double a = z[c.i00], b = z[c.i10], d = z[c.i01], e = z[c.i11];
        return {a * (1 - c.u) * (1 - c.v) + b * c.u * (1 - c.v) + d * (1 - c.u) * c.v + e * c.u * c.v,
                (b - a) * (1 - c.v) + (e - d) * c.v, (d - a) * (1 - c.u) + (e - b) * c.u};
    }

    // Adds `amount` to the corners of a cell by the bilinear weights. Returns
    // what the field gained, as stored: float rounding may keep a little
    // from it or add a little, and the droplet keeps count of exactly that.
    double deposit(const cell& c, double amount) {
        const size_t at[4] = {c.i00, c.i10, c.i01, c.i11};
        const double share[4] = {(1 - c.u) * (1 - c.v), c.u * (1 - c.v), (1 - c.u) * c.v, c.u * c.v};
        double gained = 0;
        for (int k = 0; k < 4; k++) {
            const float old = z[at[k]];
            z[at[k]] = float(old + amount * share[k]);
            gained += double(z[at[k]]) - old;
        }
        return gained;
    }

    // Index of column/row i of a brush, -1 when it lies outside a field that
    // does not wrap.
    long brush_index(int i, int size) const {
        if (i >= 0 && i < size) return i;
        return wrap ? edge_index(i, size, true) : -1;
    }

    // Takes `amount` from the points closer than the radius to (x, y),
    // weighted by radius - distance (the distance from the nearest of the
    // brush positions, at most 1 / (2 brush_steps) off in x and in y). Points
    // outside a field that does not wrap share nothing; the others take their
    // part of the whole amount. Returns what the field lost, as stored.
    double erode_at(double x, double y, double amount) {
        const int x0 = int(x) - p.radius + 1, y0 = int(y) - p.radius + 1;
        const int q = int((y - int(y)) * brush_steps) * brush_steps + int((x - int(x)) * brush_steps);
        const float* wt = &brushes[size_t(q) * size_t(n) * size_t(pitch)];
        if (x0 >= 0 && y0 >= 0 && x0 + pitch <= w && y0 + n <= h) {
            const float scale = float(amount / sums[size_t(q)]);
            // Four running sums, one per column of a group of four, so that
            // the rows go four columns at a time.
            float taken[4] = {0, 0, 0, 0};
            const int m = pitch;
            for (int j = 0; j < n; j++, wt += m) {
                float* line = z + size_t(y0 + j) * size_t(w) + size_t(x0);
                for (int k = 0; k < m; k += 4)
                    for (int l = 0; l < 4; l++) {
                        const float old = line[k + l];
                        line[k + l] = old - scale * wt[k + l];
                        taken[l] += old - line[k + l];
                    }
            }
            return double(taken[0]) + taken[1] + taken[2] + taken[3];
        }
        // At an edge: the box's columns and rows by the edge rule.
        double sum = 0;
        for (int k = 0; k < n; k++) {
            col[size_t(k)] = brush_index(x0 + k, w);
            row[size_t(k)] = brush_index(y0 + k, h);
        }
        for (int j = 0; j < n; j++)
            for (int k = 0; k < n; k++)
                if (row[size_t(j)] >= 0 && col[size_t(k)] >= 0) sum += wt[j * pitch + k];
        if (!(sum > 0)) return 0;
        const float scale = float(amount / sum);
        double taken = 0;
        for (int j = 0; j < n; j++, wt += pitch) {
            if (row[size_t(j)] < 0) continue;
            float* line = z + size_t(row[size_t(j)]) * size_t(w);
            for (int k = 0; k < n; k++)
                if (col[size_t(k)] >= 0) {
                    float& v = line[col[size_t(k)]];
                    const float old = v;
                    v = old - scale * wt[k];
                    taken += double(old) - v;
                }
        }
        return taken;
    }

    // A coordinate moved by at most one length back into 0 .. n.
    static double wrap_coord(double v, int n) {
        if (v < 0)
            v += n;
        else if (v >= n)
            v -= n;
        return v < n ? v : 0;
    }

    // Asks the cache for the rows of the brush around (x, y) ahead of the
    // step that reads and erodes them (inside the field only).
    __attribute__((always_inline)) void prefetch(double x, double y) const {
        // Locals, not members: the compiler keeps the hints only then.
        const int r = p.radius, side = n, width = w;
        const int x0 = int(x) - r + 1, y0 = int(y) - r + 1;
        if (r > 8 || x0 < 0 || y0 < 0 || x0 + side > width || y0 + side > h) return;
        const float* line = z + size_t(y0) * size_t(width) + size_t(x0);
        for (int j = 0; j < side; j++, line += width) {
            __builtin_prefetch(line);
            __builtin_prefetch(line + side - 1);
        }
    }

    void start(droplet& d, double x, double y) const {
        d = droplet{x, y, 0, 0, 1, 1, 0, 0, true};
        prefetch(x, y);
    }

    // One step of a droplet; at its end (the step limit, or the border of a
    // field that does not wrap) it drops what it carries and is no longer live.
    void advance(droplet& d) {
        if (d.step >= p.max_steps) {
            finish(d);
            return;
        }
        const cell c = locate(d.x, d.y);
        const sample s = at(c);
        double dx = d.dx * p.inertia - s.gx * (1 - p.inertia);
        double dy = d.dy * p.inertia - s.gy * (1 - p.inertia);
        const double len = std::sqrt(dx * dx + dy * dy);
        if (len > 0 && len <= std::numeric_limits<double>::max()) {
            const double inv = 1 / len;
            dx *= inv;
            dy *= inv;
        } else {
            const double angle = two_pi * ran1();
            dx = std::cos(angle);
            dy = std::sin(angle);
        }
        double nx = d.x + dx, ny = d.y + dy;
        if (wrap) {
            nx = wrap_coord(nx, w);
            ny = wrap_coord(ny, h);
        } else if (!(nx >= 0 && nx <= w - 1 && ny >= 0 && ny <= h - 1)) {
            finish(d);
            return;
        }
        const double h_dif = at(locate(nx, ny)).h - s.h;
        if (h_dif > 0) {
            d.sediment -= deposit(c, std::min(h_dif, d.sediment));
        } else {
            const double cap = std::max(-h_dif, p.min_slope) * d.speed * d.water * p.capacity;
            if (d.sediment > cap) {
                d.sediment -= deposit(c, (d.sediment - cap) * p.deposition);
            } else {
                const double take = std::min((cap - d.sediment) * p.erosion, -h_dif);
                if (take > 0) d.sediment += erode_at(d.x, d.y, take);
            }
        }
        const double v2 = d.speed * d.speed - h_dif * p.gravity;
        d.speed = v2 > 0 ? std::sqrt(v2) : 0;
        d.water *= 1 - p.evaporation;
        d.x = nx;
        d.y = ny;
        d.dx = dx;
        d.dy = dy;
        d.step++;
        prefetch(nx, ny);
    }

    void finish(droplet& d) {
        if (d.sediment != 0) deposit(locate(d.x, d.y), d.sediment);
        d.sediment = 0;
        d.live = false;
    }
};

// Argument word `k` as a number in lo .. hi (a whole one when `whole`);
// otherwise "erode: <what> must be <range>, not <word>" and false.
bool arg(const command& c, int k, const char* what, double lo, double hi, bool whole, const char* range,
         double* v) {
    if (!c.has(k)) return true;
    char* end = nullptr;
    double x = std::strtod(c[k], &end);
    if (end == c[k] || *end != '\0' || !(x >= lo && x <= hi) || (whole && x != std::floor(x))) {
        out("erode: %s must be %s, not %s\n", what, range, c[k]);
        return false;
    }
    *v = x;
    return true;
}

}  // namespace

droplet_end erode_droplet(hf_entry& e, bool wrap, const erode_params& p, double x, double y) {
    eroder er(e, wrap, p);
    droplet d;
    er.start(d, x, y);
    while (d.live) er.advance(d);
    return {d.x, d.y, d.step};
}

// The droplets run in a fixed number of slots, one step of each slot in turn,
// so that the memory a droplet needs next is fetched while the others move;
// an ended droplet's slot takes the next one. The order of all this is fixed,
// and so is the result for a given seed.
int erode_field(hf_entry& e, bool wrap, const erode_params& p, long long count) {
    eroder er(e, wrap, p);
    const double span_x = wrap ? e.xsize : e.xsize - 1, span_y = wrap ? e.ysize : e.ysize - 1;
    droplet slot[slots];
    long long started = 0;
    // Starts the next droplet in d, if any is left; false when interrupted.
    auto next = [&](droplet& d) {
        d.live = false;
        if (started == count) return true;
        if (started % batch == 0 && interrupted()) return false;
        const double x = ran1() * span_x;
        const double y = ran1() * span_y;
        er.start(d, x, y);
        if (++started % dot_every == 0) {
            out(".");
            flush_out();
        }
        return true;
    };
    int live = 0;
    for (droplet& d : slot) {
        if (!next(d)) return 1;
        live += d.live;
    }
    // The flag is also tested by the work done, steps weighted by the brush,
    // so that long paths and wide brushes notice an interrupt as soon.
    const long long step_cost = 1 + 4LL * p.radius * p.radius;
    long long work = 0;
    while (live > 0)
        for (droplet& d : slot) {
            if (!d.live) continue;
            er.advance(d);
            if ((work += step_cost) >= (1LL << 20)) {
                work = 0;
                if (interrupted()) return 1;
            }
            if (d.live) continue;
            if (!next(d)) return 1;
            live -= !d.live;
        }
    return 0;
}

int hf_erode(const command& c) {
    if (stack_empty()) return 1;
    hf_entry& top = stack_top();
    if (top.complex) {
        out("erode error: matrix is complex.\n");
        return 1;
    }
    erode_params p;
    double count = double(top.count()), radius = p.radius, steps = p.max_steps;
    const double big = std::numeric_limits<double>::max();
    if (!arg(c, 1, "the number of droplets", 0, 9e15, true, "a whole number of 0 or more", &count) ||
        !arg(c, 2, "inertia", 0, 1, false, "a number from 0 to 1", &p.inertia) ||
        !arg(c, 3, "capacity", 0, big, false, "a number of 0 or more", &p.capacity) ||
        !arg(c, 4, "deposition", 0, 1, false, "a number from 0 to 1", &p.deposition) ||
        !arg(c, 5, "erosion", 0, 1, false, "a number from 0 to 1", &p.erosion) ||
        !arg(c, 6, "evaporation", 0, 1, false, "a number from 0 to 1", &p.evaporation) ||
        !arg(c, 7, "radius", 1, max_radius, true, "a whole number from 1 to 32", &radius) ||
        !arg(c, 8, "steps", 1, 100000, true, "a whole number from 1 to 100000", &steps) ||
        !arg(c, 9, "min slope", 0, big, false, "a number of 0 or more", &p.min_slope) ||
        !arg(c, 10, "gravity", 0, big, false, "a number of 0 or more", &p.gravity))
        return 1;
    p.radius = int(radius);
    p.max_steps = int(steps);
    const bool wrap = hf_tilable(top, 0) == 1;
    hf_entry work;
    if (hf_copy(work, top)) return 1;
    init_rand();
    if (erode_field(work, wrap, p, (long long)count)) return 1;
    if (count >= 1) out("\n");
    hf_replace_top(std::move(work));
    return hf_update_range();
}
