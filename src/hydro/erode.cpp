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
// A droplet ends after the maximum number of steps, when its next step would
// leave a field that does not wrap, or when it would enter a cell with a
// corner that is not a number (no data, infinities included: such points are
// never read, taken from or laid on). Where it leaves the field or meets no
// data it lays all it carries on its last cell, as a river does at the sea
// or a lake: otherwise the droplets would carry the border away pass after
// pass. Those points are also the field's base level: a point at a border
// that does not wrap, or next to no data, is never cut below the lower of
// its starting height and its lowest neighbour as it stands, so the edge
// neither deepens without end nor stands as a wall above the terrain that
// is cut inside. What the droplets that run out of steps still carry is
// summed and laid, once they have all run, as one even layer over every
// point that holds a number: the field's sum stays what it was (to float
// rounding: what a droplet carries is what the field, as stored, gave up),
// and no slope changes. Laid where such a droplet stops (on its last four
// corners, or even its last brush), it leaves a plug or a bump at the end of
// every path that dams the valleys the droplets cut: the D8 sinks multiply
// and the drainage breaks up (measured on fractal surfaces; spread along the
// path it fills the channels instead). On a field that wraps (the tile test
// of the neighbour operations) droplets run across the edges and go on from
// the opposite side.
//
// Units: the command counts heights in units of the field's height range
// and lengths in cells (the minimum slope and gravity scaled by the range,
// the gradient divided by it where the droplet turns), so the same terrain
// in metres, feet or 0..1 erodes to the same shape; a field spanning exactly
// 1 runs with the parameters as given.
//
// Maps: an erodibility map scales the share picked up where the droplet is;
// a rain map weighs where droplets start (still two draws each).
//
// Random draws: droplet i of a run with seed s draws from its own counter-
// based sequence, keyed by (s, i): two for its start (x, then y), one for
// each random direction it takes. No draw depends on another droplet.
//
// Batches: the field is cut into tiles at least 2 * reach + 1 elements wide
// and high, where the reach (steps + the brush's box + 2) bounds how far from
// its start a droplet reads or writes; the tiles are coloured by the parity
// of their column and row (an even number of them across a field that wraps),
// so two tiles of one colour are a whole tile apart and no droplets of the
// two can touch the same point. The droplets are taken in rounds of a size
// fixed by the field; in each round every droplet joins the tile it starts
// in, and the colours run one after the other, the tiles of a colour on
// every core (each thread taking the next tile left), the droplets of a tile
// in the order of their index. Which thread runs a tile changes nothing, so
// the result is the same for any number of threads.
#include "hydro/erode.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <utility>
#include <vector>

#include "core/interrupt.h"
#include "core/msg.h"
#include "core/parallel.h"
#include "core/settings.h"
#include "grid/edge.h"
#include "grid/finite.h"
#include "store/hf.h"
#include "synth/rng.h"

namespace {

const int max_radius = 32;
const double two_pi = 6.283185307179586;
const long long dot_every = 100000;  // droplets between two progress dots
const int brush_steps = 4;           // brush positions per cell and axis

// The counter-based generator of the droplets (SplitMix64's mixing function
// applied to key + n * golden): draw n of a sequence depends on its key and
// n only.
inline uint64_t mix64(uint64_t z) {
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}
const uint64_t golden = 0x9e3779b97f4a7c15ull;

struct draws {
    uint64_t key;
    uint64_t n = 0;
    // The next deviate in [0, 1), a multiple of 2^-53.
    double next() { return double(mix64(key + ++n * golden) >> 11) * 0x1p-53; }
};

// The sequence of droplet i of a run with the given seed.
draws droplet_draws(uint64_t seed, uint64_t i) { return draws{mix64(mix64(seed + golden) ^ i)}; }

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

struct eroder {
    float* z;
    float* flow;            // water passed, or null
    const float* hardness;  // the erodibility map, or null
    int w, h;
    bool wrap;
    long numbers;  // points that hold numbers
    bool nodata;   // the field holds points that are not numbers
    erode_params p;
    int n;                       // side of the brush's box, 2 radius
    int pitch;                   // n rounded up to a multiple of 4: a box's row length
    std::vector<float> brushes;  // brush_steps^2 boxes of n rows of `pitch` weights
    std::vector<double> sums;    // the sum of each box's weights
    base_level base;             // the heights border points and shores may not be cut below
    int margin;                  // 1 when the border is a base level: the brush's plain path stays off it

    eroder(hf_entry& e, bool tiled, const erode_params& params, float* water, const float* erodibility = nullptr)
        : z(e.re()),
          flow(water),
          hardness(erodibility),
          w(e.xsize),
          h(e.ysize),
          wrap(tiled),
          numbers(0),
          nodata(false),
          p(params),
          n(2 * params.radius),
          pitch((n + 3) / 4 * 4),
          brushes(size_t(brush_steps) * brush_steps * size_t(n) * size_t(pitch)),
          sums(size_t(brush_steps) * brush_steps),
          base(find_base_level(e, tiled)),
          margin(tiled ? 0 : 1) {
        // (An interrupt may cut the count short; the flag then stays up and
        // erode_field stops before it lays anything.)
        parallel_count(
            0, long(e.count()), 1 << 16,
            [&](long lo, long hi) {
                long k = 0;
                for (long i = lo; i < hi; i++) k += !std::isnan(z[i]);
                return k;
            },
            &numbers);
        nodata = size_t(numbers) < e.count();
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

    // How far from its start, in x or in y, a droplet may read or write.
    int reach() const { return p.max_steps + pitch + 2; }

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

    // Whether all four corners of a cell hold numbers.
    bool valid(const cell& c) const {
        return !std::isnan(z[c.i00]) && !std::isnan(z[c.i10]) && !std::isnan(z[c.i01]) && !std::isnan(z[c.i11]);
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

    // The erodibility map at a position, bilinearly, each corner clamped to
    // 0 .. 1 (not a number: 0).
    double erodibility_at(const cell& c) const {
        auto k = [&](size_t i) { return hardness[i] > 0 ? std::min(double(hardness[i]), 1.0) : 0.0; };
        return k(c.i00) * (1 - c.u) * (1 - c.v) + k(c.i10) * c.u * (1 - c.v) + k(c.i01) * (1 - c.u) * c.v +
               k(c.i11) * c.u * c.v;
    }

    // The water a droplet brings to a position, to its cell's corners.
    void pass(const cell& c, double water) {
        flow[c.i00] += float(water * (1 - c.u) * (1 - c.v));
        flow[c.i10] += float(water * c.u * (1 - c.v));
        flow[c.i01] += float(water * (1 - c.u) * c.v);
        flow[c.i11] += float(water * c.u * c.v);
    }

    // Index of column/row i of a brush, -1 when it lies outside a field that
    // does not wrap.
    long brush_index(int i, int size) const {
        if (i >= 0 && i < size) return i;
        return wrap ? edge_index(i, size, true) : -1;
    }

    // Takes `amount` (lays it, when negative) from the points closer than the
    // radius to (x, y), weighted by radius - distance (the distance from the
    // nearest of the brush positions, at most 1 / (2 brush_steps) off in x
    // and in y). Points outside a field that does not wrap, and points that
    // are not numbers, share nothing; the others take their part of the whole
    // amount. Returns what the field lost, as stored.
    double erode_at(double x, double y, double amount) {
        const int x0 = int(x) - p.radius + 1, y0 = int(y) - p.radius + 1;
        const int q = int((y - int(y)) * brush_steps) * brush_steps + int((x - int(x)) * brush_steps);
        const float* wt = &brushes[size_t(q) * size_t(n) * size_t(pitch)];
        if (!nodata && x0 >= margin && y0 >= margin && x0 + pitch <= w - margin && y0 + n <= h - margin) {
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
        // At an edge or near no data: the box's columns and rows by the edge
        // rule, the points that take part found one by one, none cut below
        // its base level.
        long col[2 * max_radius], row[2 * max_radius];
        for (int k = 0; k < n; k++) {
            col[k] = brush_index(x0 + k, w);
            row[k] = brush_index(y0 + k, h);
        }
        auto part = [&](int j, int k) -> float* {
            if (row[j] < 0 || col[k] < 0) return nullptr;
            float* v = z + size_t(row[j]) * size_t(w) + size_t(col[k]);
            return std::isnan(*v) ? nullptr : v;
        };
        double sum = 0;
        for (int j = 0; j < n; j++)
            for (int k = 0; k < n; k++)
                if (part(j, k)) sum += wt[j * pitch + k];
        if (!(sum > 0)) return 0;
        const float scale = float(amount / sum);
        double taken = 0;
        for (int j = 0; j < n; j++, wt += pitch)
            for (int k = 0; k < n; k++)
                if (float* v = part(j, k)) {
                    const float old = *v;
                    float cut = old - scale * wt[k];
                    if (base.any()) cut = std::max(cut, std::min(old, base.floor(z, w, h, wrap, size_t(v - z))));
                    *v = cut;
                    taken += double(old) - *v;
                }
        return taken;
    }

    // A coordinate moved by at most one length back into 0 .. n.
    static double wrap_coord(double v, int n) {
        if (v < 0) v += n;
        else if (v >= n) v -= n;
        return v < n ? v : 0;
    }

    // One droplet from (x, y), its random directions drawn from r.
    droplet_end run(draws& r, double x, double y) {
        double dx = 0, dy = 0, speed = 1, water = 1, sediment = 0;
        const double per_unit = 1 / p.unit;
        int step = 0;
        cell c = locate(x, y);
        if (nodata && !valid(c)) return {x, y, 0, 0};
        for (; step < p.max_steps; step++) {
            const sample s = at(c);
            if (flow) pass(c, water);
            double ndx = dx * p.inertia - s.gx * per_unit * (1 - p.inertia);
            double ndy = dy * p.inertia - s.gy * per_unit * (1 - p.inertia);
            const double len = std::sqrt(ndx * ndx + ndy * ndy);
            if (len > 0 && len <= std::numeric_limits<double>::max()) {
                const double inv = 1 / len;
                ndx *= inv;
                ndy *= inv;
            } else {
                const double angle = two_pi * r.next();
                ndx = std::cos(angle);
                ndy = std::sin(angle);
            }
            double nx = x + ndx, ny = y + ndy;
            if (wrap) {
                nx = wrap_coord(nx, w);
                ny = wrap_coord(ny, h);
            } else if (!(nx >= 0 && nx <= w - 1 && ny >= 0 && ny <= h - 1)) {
                sediment -= deposit(c, sediment);  // the sea at the border takes what it carries
                break;
            }
            const cell nc = locate(nx, ny);
            if (nodata && !valid(nc)) {
                sediment -= deposit(c, sediment);  // and so does the shore of a hole
                break;
            }
            const double h_dif = at(nc).h - s.h;
            if (h_dif > 0) {
                sediment -= deposit(c, std::min(h_dif, sediment));
            } else {
                const double cap = std::max(-h_dif, p.min_slope) * speed * water * p.capacity;
                if (sediment > cap) {
                    sediment -= deposit(c, (sediment - cap) * p.deposition);
                } else {
                    const double share = hardness ? p.erosion * erodibility_at(c) : p.erosion;
                    const double take = std::min((cap - sediment) * share, -h_dif);
                    if (take > 0) sediment += erode_at(x, y, take);
                }
            }
            const double v2 = speed * speed - h_dif * p.gravity;
            speed = v2 > 0 ? std::sqrt(v2) : 0;
            water *= 1 - p.evaporation;
            x = nx;
            y = ny;
            dx = ndx;
            dy = ndy;
            c = nc;
        }
        return {x, y, step, sediment};
    }
};

// Lays `amount` evenly on the `numbers` points of e that hold numbers;
// nothing when there are none. Returns the thickness of the layer.
double lay_evenly(hf_entry& e, long numbers, double amount) {
    if (numbers == 0 || amount == 0) return 0;
    float* z = e.re();
    const double layer = amount / double(numbers);
    parallel_for_all(0, long(e.count()), 1 << 16, [&](long lo, long hi) {
        for (long i = lo; i < hi; i++) z[i] = float(z[i] + layer);
    });
    return layer;
}

// The tiles of one axis: `count` of them, tile t from first[t] to first[t + 1];
// of[i] is the tile of element i.
struct tile_axis {
    int count;
    std::vector<int> first, of;
};

// Tiles at least `side` elements long over `size` elements; an even number
// of them when the axis wraps (so that the parity alternates across the
// seam too), one when there is no room for two.
tile_axis cut_axis(int size, int side, bool wrap) {
    int t = std::max(1, size / std::max(1, side));
    if (wrap && t > 1 && t % 2) t--;
    tile_axis a{t, std::vector<int>(size_t(t) + 1), std::vector<int>(size_t(size))};
    for (int k = 0; k <= t; k++) a.first[size_t(k)] = int((long long)size * k / t);
    for (int k = 0; k < t; k++)
        for (int i = a.first[size_t(k)]; i < a.first[size_t(k) + 1]; i++) a.of[size_t(i)] = k;
    return a;
}

// A droplet waiting for its tile's turn.
struct start {
    double x, y;
    long long index;
};

}  // namespace

void infinities::hide(hf_entry& e) {
    cells.clear();
    float* z = e.re();
    const size_t n = e.count();
    if (all_finite(z, n)) return;
    for (size_t i = 0; i < n; i++)
        if (std::isinf(z[i])) {
            cells.emplace_back(i, z[i]);
            z[i] = std::numeric_limits<float>::quiet_NaN();
        }
}

void infinities::restore(hf_entry& e) const {
    for (const auto& c : cells) e.re()[c.first] = c.second;
}

float base_level::floor(const float* z, int w, int h, bool wrap, size_t i) const {
    float lo = start[i];
    if (std::isnan(lo)) return -std::numeric_limits<float>::infinity();
    const int x = int(i % size_t(w)), y = int(i / size_t(w));
    for (int dy = -1; dy <= 1; dy++)
        for (int dx = -1; dx <= 1; dx++) {
            int u = x + dx, v = y + dy;
            if (u < 0 || u >= w || v < 0 || v >= h) {
                if (!wrap) continue;
                u = wrap_index(u, w);
                v = wrap_index(v, h);
            }
            const float q = z[size_t(v) * size_t(w) + size_t(u)];
            if (finite_value(q)) lo = std::min(lo, q);
        }
    return lo;
}

base_level find_base_level(const hf_entry& e, bool wrap) {
    base_level b;
    const int w = e.xsize, h = e.ysize;
    const size_t n = e.count();
    const float* z = e.re();
    const bool holes = !all_finite(z, n);
    if ((wrap && !holes) || n == 0) return b;
    b.start.assign(n, std::numeric_limits<float>::quiet_NaN());
    // A point holding a number is on the shore when a neighbour is missing
    // (at a border that does not wrap) or is not a number.
    auto mark = [&](int x, int y) {
        const size_t i = size_t(y) * size_t(w) + size_t(x);
        if (!finite_value(z[i])) return;
        bool shore = !wrap && (x == 0 || y == 0 || x == w - 1 || y == h - 1);
        for (int dy = -1; dy <= 1 && !shore; dy++)
            for (int dx = -1; dx <= 1; dx++) {
                int u = x + dx, v = y + dy;
                if (u < 0 || u >= w || v < 0 || v >= h) {
                    if (!wrap) continue;
                    u = wrap_index(u, w);
                    v = wrap_index(v, h);
                }
                if (!finite_value(z[size_t(v) * size_t(w) + size_t(u)])) shore = true;
            }
        if (shore) b.start[i] = z[i];
    };
    if (holes) {
        parallel_for_all(0, h, 16, [&](long y0, long y1) {
            for (long y = y0; y < y1; y++)
                for (int x = 0; x < w; x++) mark(x, int(y));
        });
    } else {
        for (int x = 0; x < w; x++) {
            mark(x, 0);
            mark(x, h - 1);
        }
        for (int y = 0; y < h; y++) {
            mark(0, y);
            mark(w - 1, y);
        }
    }
    return b;
}

erode_params erode_params_for(const erode_params& p, const hf_entry& e) {
    double range = double(e.max) - double(e.min);
    if (!(range > 0) || !std::isfinite(range)) range = 1;
    erode_params q = p;
    if (range != 1) {
        q.min_slope = p.min_slope * range;
        q.gravity = p.gravity / range;
        q.unit = p.unit * range;
    }
    return q;
}

droplet_end erode_droplet(hf_entry& e, bool wrap, const erode_params& p, double x, double y) {
    eroder er(e, wrap, p, nullptr);
    draws r = droplet_draws(0, 0);
    const droplet_end end = er.run(r, x, y);
    lay_evenly(e, er.numbers, end.carried);
    return end;
}

// Where droplets start under a rain map: the cells (w x h of them on a field
// that wraps, (w - 1) x (h - 1) otherwise, at least one each way) weighted
// by the map at their first corner. A draw u picks the cell whose share of
// the running total holds it, and what is left of u within that share is
// the position across the cell, so that a start still takes two draws.
struct rain_starts {
    int cols = 0, rows = 0;
    std::vector<double> total;  // running total of the weights, cell by cell, row by row

    bool make(const float* rain, int w, int h, bool wrap) {
        cols = wrap || w == 1 ? w : w - 1;
        rows = wrap || h == 1 ? h : h - 1;
        total.resize(size_t(cols) * size_t(rows));
        double sum = 0;
        for (int y = 0; y < rows; y++)
            for (int x = 0; x < cols; x++) {
                const float v = rain[size_t(y) * size_t(w) + size_t(x)];
                sum += v > 0 && std::isfinite(v) ? double(v) : 0.0;
                total[size_t(y) * size_t(cols) + size_t(x)] = sum;
            }
        return sum > 0;
    }
    // The start for draws u (which cell, and across it) and v (down it).
    void place(double u, double v, double span_x, double span_y, double* x, double* y) const {
        const double t = u * total.back();
        const size_t k = size_t(std::upper_bound(total.begin(), total.end(), t) - total.begin());
        const size_t i = std::min(k, total.size() - 1);
        const double lo = i ? total[i - 1] : 0.0, width = total[i] - lo;
        const double across = width > 0 ? std::min(std::max((t - lo) / width, 0.0), 1.0) : 0.5;
        *x = std::min(double(i % size_t(cols)) + across, span_x);
        *y = std::min(double(i / size_t(cols)) + v, span_y);
        if (*x >= span_x && span_x > 0 && cols > 1) *x = std::nextafter(span_x, 0.0);
        if (*y >= span_y && span_y > 0 && rows > 1) *y = std::nextafter(span_y, 0.0);
    }
};

int erode_field(hf_entry& e, bool wrap, const erode_params& p, long long count, uint64_t seed, float* flow,
                double* layer, const erode_maps& maps) {
    if (layer) *layer = 0;
    if (count <= 0 || e.count() == 0) return 0;
    const infinities_hidden hidden(e);
    eroder er(e, wrap, p, flow, maps.erodibility);
    const double span_x = wrap ? e.xsize : e.xsize - 1, span_y = wrap ? e.ysize : e.ysize - 1;
    rain_starts rain;
    if (maps.rain && !rain.make(maps.rain, e.xsize, e.ysize, wrap)) return 0;
    const int side = 2 * er.reach() + 1;
    const tile_axis ax = cut_axis(e.xsize, side, wrap), ay = cut_axis(e.ysize, side, wrap);
    const int tiles = ax.count * ay.count;
    std::vector<int> colour[4];
    for (int ty = 0; ty < ay.count; ty++)
        for (int tx = 0; tx < ax.count; tx++) colour[(tx & 1) + 2 * (ty & 1)].push_back(ty * ax.count + tx);
    // A round holds some droplets for every tile (64 on average, more on a
    // small field), so that each core has a share of the work in every
    // colour, long enough to outweigh the wait at the colour's end, and the
    // droplets of a tile find its points in the cache.
    const long long round = std::max<long long>(1 << 16, 64LL * tiles);
    std::vector<start> starts(size_t(std::min(round, count))), sorted(starts.size());
    std::vector<int> tile_of(starts.size());
    std::vector<size_t> first(size_t(tiles) + 1);
    std::vector<double> left(size_t(tiles), 0.0);  // what the droplets of each tile still carried
    double carried = 0;
    for (long long done = 0; done < count;) {
        if (interrupted()) return 1;
        const long long m = std::min(round, count - done);
        parallel_for_all(0, long(m), 4096, [&](long lo, long hi) {
            for (long i = lo; i < hi; i++) {
                draws r = droplet_draws(seed, uint64_t(done + i));
                double x = r.next(), y = r.next();
                if (maps.rain) {
                    rain.place(x, y, span_x, span_y, &x, &y);
                } else {
                    x *= span_x;
                    y *= span_y;
                }
                starts[size_t(i)] = {x, y, done + i};
                tile_of[size_t(i)] = ay.of[size_t(y)] * ax.count + ax.of[size_t(x)];
            }
        });
        // The droplets by tile, in the order of their index within each.
        std::fill(first.begin(), first.end(), 0);
        for (long long i = 0; i < m; i++) first[size_t(tile_of[size_t(i)]) + 1]++;
        for (int t = 0; t < tiles; t++) first[size_t(t) + 1] += first[size_t(t)];
        std::vector<size_t> fill(first.begin(), first.end() - 1);
        for (long long i = 0; i < m; i++) sorted[fill[size_t(tile_of[size_t(i)])]++] = starts[size_t(i)];
        // The tiles of a colour touch no common point, so any thread may take
        // any of them: each takes the next one left, which keeps every core
        // busy however the machine shares them out.
        for (const std::vector<int>& tiles_of_colour : colour) {
            std::atomic<size_t> next{0};
            const int stopped = parallel_for(0, thread_count(), 1, [&](long, long) {
                for (size_t k; (k = next.fetch_add(1)) < tiles_of_colour.size();) {
                    if (interrupted()) return;
                    const int t = tiles_of_colour[k];
                    double sum = 0;
                    for (size_t i = first[size_t(t)]; i < first[size_t(t) + 1] && !interrupted(); i++) {
                        draws r = droplet_draws(seed, uint64_t(sorted[i].index));
                        r.n = 2;  // past the two draws of its start
                        sum += er.run(r, sorted[i].x, sorted[i].y).carried;
                    }
                    left[size_t(t)] = sum;
                }
            });
            if (stopped || interrupted()) return 1;
        }
        for (int t = 0; t < tiles; t++) carried += left[size_t(t)];
        const long long dots = (done + m) / dot_every - done / dot_every;
        done += m;
        for (long long k = 0; k < dots; k++) out(".");
        if (dots) flush_out();
    }
    const double even = lay_evenly(e, er.numbers, carried);
    if (layer) *layer = even;
    return 0;
}

bool erosion_arg(const char* name, const command& c, int k, const char* what, double lo, double hi, bool whole,
                 const char* range, double* v) {
    if (!c.has(k)) return true;
    char* end = nullptr;
    double x = std::strtod(c[k], &end);
    if (end == c[k] || *end != '\0' || !(x >= lo && x <= hi) || (whole && x != std::floor(x))) {
        out("%s: %s must be %s, not %s\n", name, what, range, c[k]);
        return false;
    }
    *v = x;
    return true;
}

int erosion_options(const char* name, const command& c, int most, const erosion_option* options, int count,
                    int* order) {
    for (int k = 0; k < count; k++) order[k] = 0;
    int n = c.n, seen = 0, bad = -1;
    for (int k = 1; k < c.n && bad < 0; k++) {
        int which = -1;
        for (int o = 0; o < count && which < 0; o++)
            if (cmd_match(c[k], options[o].word, options[o].least)) which = o;
        if (which < 0) {
            if (seen) bad = k;  // only options after the first option
            continue;
        }
        if (!seen) n = k;
        if (order[which]) bad = k;  // twice
        order[which] = ++seen;
    }
    if (bad < 0 && n > most + 1) bad = most + 1;
    if (bad < 0) return n;
    out("%s: unexpected word %s\n", name, c[bad]);
    return -1;
}

int erosion_words(const char* name, const command& c, int most, bool* masks) {
    const erosion_option only[1] = {{"masks", 5}};
    int order[1];
    const int n = erosion_options(name, c, most, only, 1, order);
    *masks = order[0] > 0;
    return n;
}

int make_masks(const hf_entry& before, const hf_entry& after, const float* flow, double layer, erosion_masks& m,
               bool absolute) {
    const int w = after.xsize, h = after.ysize;
    if (hf_alloc_result(m.flow, w, h, "flow") || hf_alloc_result(m.wear, w, h, "wear") ||
        hf_alloc_result(m.deposit, w, h, "deposit"))
        return 1;
    const size_t n = after.count();
    const float *b = before.re(), *a = after.re();
    float *f = m.flow.re(), *wr = m.wear.re(), *dp = m.deposit.re();
    parallel_for_all(0, long(n), 1 << 16, [&](long lo, long hi) {
        for (long i = lo; i < hi; i++) {
            if (!finite_value(a[i])) {
                f[i] = wr[i] = dp[i] = std::numeric_limits<float>::quiet_NaN();
                continue;
            }
            const double d = double(a[i]) - double(b[i]) - layer;
            f[i] = flow[i];
            wr[i] = d < 0 ? float(-d) : 0.0f;
            dp[i] = d > 0 ? float(d) : 0.0f;
        }
    });
    for (hf_entry* e : {&m.flow, &m.wear, &m.deposit}) {
        e->geo = geo_product(after.geo, "");  // 0..1 maps: no unit, NaN their nodata
        hf_range(*e);
        if (!absolute && e->max > 0) {
            const float top = e->max;
            float* v = e->re();
            parallel_for_all(0, long(n), 1 << 16, [&](long lo, long hi) {
                for (long i = lo; i < hi; i++) v[i] = float(double(v[i]) / top);
            });
            hf_range(*e);
        }
    }
    return 0;
}

void push_with_masks(hf_entry&& result, erosion_masks&& m) {
    hf_replace_top(std::move(m.deposit));
    hf_push(std::move(m.wear));
    hf_push(std::move(m.flow));
    hf_push(std::move(result));
}

hf_entry* erosion_start(const char* name, const command& c, int most, command& args, bool* masks) {
    const erosion_option only[1] = {{"masks", 5}};
    int order[1];
    hf_entry* top = erosion_start(name, c, most, args, only, 1, order);
    *masks = top && order[0] > 0;
    return top;
}

hf_entry* erosion_start(const char* name, const command& c, int most, command& args, const erosion_option* options,
                        int count, int* order) {
    hf_entry& top = stack_top();
    const int words = erosion_options(name, c, most, options, count, order);
    if (words < 0) return nullptr;
    args = c;
    args.n = words;
    return &top;
}

int erosion_copy(const hf_entry& top, bool masks, hf_entry& work, std::vector<float>& flow) {
    if (hf_copy(work, top)) return 1;
    if (!masks) return 0;
    if (!hf_fits_memory(top.count() * sizeof(float))) {
        out("Error: out of memory.\n");
        return 1;
    }
    flow.assign(top.count(), 0.0f);
    return 0;
}

int erosion_end(hf_entry&& work, const std::vector<float>& flow, double layer, bool masks, bool absolute) {
    hf_range(work);
    if (!masks) {
        hf_replace_top(std::move(work));
        return 0;
    }
    erosion_masks m;
    if (make_masks(stack_top(), work, flow.data(), layer, m, absolute)) return 1;
    push_with_masks(std::move(work), std::move(m));
    return 0;
}

namespace {

// A map for erode from the entry `depth` places under X: a real field of
// X's size, else null with the message.
const float* erode_map(const hf_entry& top, int depth, const char* what) {
    static const char* const place[] = {"X", "Y", "Z", "the fourth entry"};
    const hf_entry& m = stack_slot(depth);
    if (depth >= stack.stacksize || &m == &top || m.empty() || m.complex || m.xsize != top.xsize ||
        m.ysize != top.ysize) {
        out("erode: the %s map (%s) must be a real field of %d x %d\n", what, place[std::min(depth, 3)], top.xsize,
            top.ysize);
        return nullptr;
    }
    return m.re();
}

}  // namespace

int hf_erode(const command& c) {
    enum { o_masks, o_absolute, o_erodibility, o_rain, o_count };
    const erosion_option options[o_count] = {{"masks", 5}, {"absolute", 3}, {"erodibility", 4}, {"rain", 4}};
    int order[o_count];
    command args;
    hf_entry* top = erosion_start("erode", c, 10, args, options, o_count, order);
    if (!top) return 1;
    const bool absolute = order[o_absolute] > 0, masks = absolute || order[o_masks] > 0;
    // The maps lie under X in the order their words came.
    erode_maps maps;
    int depth = 0;
    for (int k = 1; k <= o_count; k++) {
        if (order[o_erodibility] == k && !(maps.erodibility = erode_map(*top, ++depth, "erodibility"))) return 1;
        if (order[o_rain] == k && !(maps.rain = erode_map(*top, ++depth, "rain"))) return 1;
    }
    erode_params p;
    double count = double(top->count()), radius = p.radius, steps = p.max_steps;
    const double big = std::numeric_limits<double>::max();
    if (!erosion_arg("erode", args, 1, "the number of droplets", 0, 9e15, true, "a whole number of 0 or more",
                     &count) ||
        !erosion_arg("erode", args, 2, "inertia", 0, 1, false, "a number from 0 to 1", &p.inertia) ||
        !erosion_arg("erode", args, 3, "capacity", 0, big, false, "a number of 0 or more", &p.capacity) ||
        !erosion_arg("erode", args, 4, "deposition", 0, 1, false, "a number from 0 to 1", &p.deposition) ||
        !erosion_arg("erode", args, 5, "erosion", 0, 1, false, "a number from 0 to 1", &p.erosion) ||
        !erosion_arg("erode", args, 6, "evaporation", 0, 1, false, "a number from 0 to 1", &p.evaporation) ||
        !erosion_arg("erode", args, 7, "radius", 1, max_radius, true, "a whole number from 1 to 32", &radius) ||
        !erosion_arg("erode", args, 8, "steps", 1, 100000, true, "a whole number from 1 to 100000", &steps) ||
        !erosion_arg("erode", args, 9, "min slope", 0, big, false, "a number of 0 or more", &p.min_slope) ||
        !erosion_arg("erode", args, 10, "gravity", 0, big, false, "a number of 0 or more", &p.gravity))
        return 1;
    p.radius = int(radius);
    p.max_steps = int(steps);
    p = erode_params_for(p, *top);
    const bool wrap = hf_tilable(*top, 0) == 1;
    hf_entry work;
    std::vector<float> flow;
    if (erosion_copy(*top, masks, work, flow)) return 1;
    init_rand();
    double layer = 0;
    if (maps.rain) {
        bool any = false;
        for (size_t i = 0; i < top->count() && !any; i++) any = maps.rain[i] > 0 && std::isfinite(maps.rain[i]);
        if (!any) {
            out("erode: the rain map has no point above 0\n");
            return 1;
        }
    }
    if (erode_field(work, wrap, p, (long long)count, uint64_t(vars.seed), masks ? flow.data() : nullptr, &layer, maps))
        return 1;
    if (count >= 1) out("\nlaid %.3g over every cell\n", layer);
    return erosion_end(std::move(work), flow, layer, masks, absolute);
}
