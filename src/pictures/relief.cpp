// relief: the top field as the picture a terrain tool shows first: heights
// coloured by a hypsometric ramp and shaded by a hillshade, one pixel per
// element, written as an RGB PNG (grey for a grey ramp).
//
// The hillshade is the usual one of GIS tools: Horn's 3 x 3 gradient, a sun
// at azimuth A (degrees clockwise from north, the top of the field) and
// altitude H, shade = 1 + 254 cos(angle between the sun and the surface
// normal), 1 where the sun does not reach. A tileable field (the tile test)
// is shaded across its edges as if its copies lay around it, so that tiles
// of the picture join without a seam; otherwise the window beyond the edge
// is extrapolated as for slope and aspect. A valid element is never black,
// the colour of no data.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "analysis/terrain.h"
#include "core/interrupt.h"
#include "core/msg.h"
#include "core/parallel.h"
#include "core/words.h"
#include "fileio/gdal_io.h"
#include "fileio/png_picture.h"
#include "fileio/tiff_picture.h"
#include "grid/edge.h"
#include "grid/finite.h"
#include "grid/neighbourhood.h"
#include "grid/window.h"
#include "pictures/furniture.h"
#include "pictures/pictures.h"
#include "pictures/ramp.h"
#include "pictures/relief_map.h"
#include "store/hf.h"

namespace {

struct relief_job {
    const hf_entry* e;  // the field, for the map options; null for a bare plane
    const float* data;  // its heights, xsize x ysize
    int xsize, ysize;
    const colour_ramp* ramp;
    bool wrap;
    double zfactor, cell, azimuth, altitude;
    bool cell_given;                 // C was given: the georeference does not set the spacing
    cell_spacing spacing;            // east and north spacing of the elements: C, or the georeference
    std::vector<cell_spacing> rows;  // a geographic grid's spacing row by row (empty: `spacing`)
    // derived
    double sin_alt, cos_alt, cos_alt_sin_az, cos_alt_cos_az;
    colour_table table;       // the ramp over the field's range
    relief_style style;       // the map options
    bool styled;              // any option that changes more than the shade
    int channels;             // 1 for a grey picture, 4 for a ramp with alpha, else 3
    map_furniture furniture;  // scale bar, north arrow, legend
    bool deep = false;        // 16 bits a sample
};

// The shade of element (x, y), 1 .. 255.
inline int hillshade(const relief_job& j, int x, int y) {
    const int xs = j.xsize, ys = j.ysize;
    double a, b, c, d, f, g, h, i;
    if (!j.wrap && (x == 0 || y == 0 || x == xs - 1 || y == ys - 1)) {
        // On the border the window of the terrain products (extrapolated).
        double win[9];
        window_reader{j.data, xs, ys, false}.read(x, y, win);
        a = win[0], b = win[1], c = win[2], d = win[3], f = win[5], g = win[6], h = win[7], i = win[8];
    } else {
        const int xl = edge_index(x - 1, xs, j.wrap), xr = edge_index(x + 1, xs, j.wrap);
        const float* up = j.data + size_t(edge_index(y - 1, ys, j.wrap)) * size_t(xs);
        const float* mid = j.data + size_t(y) * size_t(xs);
        const float* down = j.data + size_t(edge_index(y + 1, ys, j.wrap)) * size_t(xs);
        // The window; a neighbour that is not finite (nodata) counts as the
        // element's own height.
        a = up[xl], b = up[x], c = up[xr], d = mid[xl], f = mid[xr], g = down[xl], h = down[x], i = down[xr];
        if (!(finite_value(float(a + b + c + d + f + g + h + i)))) {
            const double here = mid[x];
            for (double* v : {&a, &b, &c, &d, &f, &g, &h, &i}) *v = valid_or(*v, here);
        }
    }
    // Horn's gradient: east and north rates of rise.
    const cell_spacing& cs = j.rows.empty() ? j.spacing : j.rows[size_t(y)];
    double east = ((c + 2.0 * f + i) - (a + 2.0 * d + g)) / (8 * cs.east);
    double north = ((a + 2.0 * b + c) - (g + 2.0 * h + i)) / (8 * cs.north);
    double p = j.zfactor * east, q = j.zfactor * north;
    if (j.style.multi) return multidirectional_shade(p, q, j.sin_alt, j.cos_alt);
    double cang = (j.sin_alt - p * j.cos_alt_sin_az - q * j.cos_alt_cos_az) / std::sqrt(1 + p * p + q * q);
    if (!(cang > 0)) return 1;
    return int(1 + 254 * cang + 0.5);
}

// The colour under the shade.
inline void shade_colour(const unsigned char* colour, int shade, unsigned char* rgb) {
    for (int ch = 0; ch < 3; ch++) rgb[ch] = (unsigned char)((colour[ch] * shade + 127) / 255);
}

// Black means no data: a valid element fully shaded is drawn (1, 1, 1).
inline void keep_off_nodata(unsigned char* rgb) {
    if ((rgb[0] | rgb[1] | rgb[2]) == 0) rgb[0] = rgb[1] = rgb[2] = 1;
}

// Sample k of a pixel: 8 bits, or 16 (most significant byte first).
template <bool deep>
inline void put(unsigned char* row, size_t k, unsigned v16) {
    if (deep) {
        row[2 * k] = (unsigned char)(v16 >> 8);
        row[2 * k + 1] = (unsigned char)(v16 & 255);
    } else {
        row[k] = (unsigned char)(v16 / 257);
    }
}

template <bool deep>
int relief_row_of(void* context, int y, unsigned char* row) {
    const relief_job& j = *static_cast<const relief_job*>(context);
    if (interrupted()) return 1;
    const hf_entry& e = *j.e;
    const float* src = e.re() + size_t(y) * size_t(e.xsize);
    const size_t n = size_t(j.channels);
    for (int x = 0; x < e.xsize; x++) {
        const size_t at = n * size_t(x);
        if (!finite_value(src[x])) {  // nodata: the ramp's no-data colour (black, as GIS tools write it)
            for (size_t ch = 0; ch < std::min<size_t>(n, 3); ch++) put<deep>(row, at + ch, 257u * j.table.nodata[ch]);
            if (n == 4) put<deep>(row, at + 3, 257u * j.table.nodata_alpha);
            continue;
        }
        const unsigned char* colour = j.table.at(src[x]);
        int shade = hillshade(j, x, y);
        unsigned char rgb[3];
        unsigned v[3];
        if (j.styled) {
            relief_style_pixel(j.style, e, x, y, colour, shade, rgb);
            for (int ch = 0; ch < 3; ch++) v[ch] = 257u * rgb[ch];
        } else {
            shade_colour(colour, shade, rgb);
            // 16 bits: the product's own rounding, 8 bits: exactly shade_colour's.
            for (int ch = 0; ch < 3; ch++)
                v[ch] = deep ? (unsigned(colour[ch]) * unsigned(shade) * 257u + 127u) / 255u : 257u * rgb[ch];
        }
        if (v[0] == 0 && v[1] == 0 && v[2] == 0) v[0] = v[1] = v[2] = 257;  // never black, the colour of no data
        for (size_t ch = 0; ch < std::min<size_t>(n, 3); ch++) put<deep>(row, at + ch, v[ch]);
        // A ramp's alpha column: the opacity of the height.
        if (n == 4) put<deep>(row, at + 3, 257u * j.table.opacity(src[x]));
    }
    return 0;
}

int relief_row(void* context, int y, unsigned char* row) { return relief_row_of<false>(context, y, row); }
int relief_row_16(void* context, int y, unsigned char* row) { return relief_row_of<true>(context, y, row); }

// The options of c from word `first` on into j, whose size is set, and the
// sun's direction that follows from them: 0, or 1 after the message for a
// word that is no option or a cell size not above 0.
int relief_options(relief_job& j, const command& c, int first) {
    j.ramp = &default_ramp();
    j.zfactor = 1;
    j.cell = std::nan("");  // not given (C takes finite numbers only)
    j.azimuth = 315;
    j.altitude = 45;
    for (int k = first; k < c.n; k++) {
        const char* w = c[k];
        if (furniture_word(w, j.furniture)) continue;
        if (std::strcmp(w, "16bit") == 0) {
            j.deep = true;
            continue;
        }
        int styled = relief_style_word("relief", w, j.style);
        if (styled < 0) return 1;
        if (styled > 0) {
            if (j.style.has_ramp_file) j.ramp = &j.style.ramp_file;
            continue;
        }
        const colour_ramp* named = named_ramp(w);
        bool ok = true;
        if (named) {
            j.ramp = named;
        } else {
            double* dst = nullptr;
            switch (w[0]) {
            case 'z':
            case 'Z': dst = &j.zfactor; break;
            case 'c':
            case 'C': dst = &j.cell; break;
            case 'a':
            case 'A': dst = &j.azimuth; break;
            case 'h':
            case 'H': dst = &j.altitude; break;
            default: break;
            }
            ok = dst && letter_option_value(w, dst);
        }
        if (!ok) {
            out("relief: %s not recognized.\n", w);
            return 1;
        }
    }
    j.cell_given = !std::isnan(j.cell);
    if (!j.cell_given) j.cell = 8.0 / j.xsize;
    if (!(j.cell > 0)) {
        out("relief: the cell size must be above 0.\n");
        return 1;
    }
    j.spacing.east = j.spacing.north = j.cell;
    const double rad = 3.14159265358979323846 / 180;
    j.sin_alt = std::sin(j.altitude * rad);
    j.cos_alt = std::cos(j.altitude * rad);
    j.cos_alt_sin_az = std::cos(j.altitude * rad) * std::sin(j.azimuth * rad);
    j.cos_alt_cos_az = std::cos(j.altitude * rad) * std::cos(j.azimuth * rad);
    return 0;
}

}  // namespace

// relief FILE.png [ramp] [Zz] [Cc] [Aaz] [Halt] [map options]: ramps terrain
// (the default), earth, desert, arctic, grey and plain (white: the shade
// alone) or a ramp file, the map options of relief_map.h;
// Z the z factor (default 1), C the spacing of the elements in height units
// (default: the georeference's, geo_cell_spacing; without one 8 / xsize, so
// that the field spans eight height units across), A the sun's azimuth
// (default 315) and H its altitude (default 45) in degrees. `top` holds a
// field and c a file name (the command's row refuses others with the
// usage). Messages: "relief: the file name must end in .png.\n", "relief:
// %s not recognized.\n", "relief: the cell size must be above 0.\n" (each
// result 1, nothing written) and the PNG writer's.
int relief(const hf_entry& top, const command& c) {
    const bool tiff = tiff_picture_name(c[1]);
    if (!tiff && !png_file_name(c[1])) {
        out("relief: the file name must end in .png or .tif.\n");
        return 1;
    }
    std::unique_ptr<relief_job> job(new relief_job());
    relief_job& j = *job;
    j.e = &top;
    j.data = top.re();
    j.xsize = top.xsize;
    j.ysize = top.ysize;
    if (relief_options(j, c, 2)) return 1;
    // Without C a georeferenced field is shaded in its own units.
    if (!j.cell_given) geo_cell_spacing(top, &j.spacing);
    // A geographic grid: each row's spacing at its latitude.
    latitude_rows lat = j.cell_given ? latitude_rows() : geo_latitude_rows(top);
    if (lat.on) {
        j.rows.resize(size_t(top.ysize));
        for (int y = 0; y < top.ysize; y++) j.rows[size_t(y)] = latitude_row_spacing(lat, y);
    }
    j.wrap = hf_tilable(top, 0) != 0;
    if (!build_colour_table(*j.ramp, top.min, top.max, colour_table_size(*j.ramp), j.table)) {
        out("Memory allocation error\n");
        return 1;
    }
    if (relief_style_prepare(j.style, top, j.zfactor, j.spacing.east, j.azimuth, j.altitude)) return 1;
    j.styled = j.style.flat || j.style.water || j.style.shadows || j.style.contour > 0;
    j.channels = j.ramp->alpha ? 4 : relief_style_colour(j.style, *j.ramp) || j.furniture.any() ? 3 : 1;
    // Where the picture goes: an 8-bit TIFF of a georeferenced field through
    // GDAL, which keeps the field's place in the file; other TIFFs as they
    // are; a PNG with a world file and the CRS beside it, which lay it over
    // the DEM.
    auto write = [&](png_row_source row8, png_row_source row16, void* context) {
        const int w = top.xsize, h = top.ysize;
        if (tiff && top.geo && top.geo->has_transform && !j.deep)
            return write_picture_geotiff(c[1], w, h, j.channels, row8, context, top.geo.get());
        if (tiff) return write_tiff_picture(c[1], w, h, j.channels, j.deep ? 16 : 8, j.deep ? row16 : row8, context);
        if (j.deep ? write_png_picture_16(c[1], w, h, j.channels, row16, context)
                   : write_png_picture(c[1], w, h, j.channels, row8, context))
            return 1;
        return write_picture_place(c[1], top.geo.get());
    };
    if (!j.furniture.any()) return write(relief_row, relief_row_16, &j);
    // With furniture: the whole picture first, the furniture over it.
    const size_t row_bytes = size_t(j.channels) * size_t(top.xsize);
    std::unique_ptr<unsigned char[]> px(new (std::nothrow) unsigned char[row_bytes * size_t(top.ysize)]);
    if (!px) {
        out("Memory allocation error\n");
        return 1;
    }
    if (parallel_for(0, top.ysize, 4,
                     [&](long y0, long y1) {
                         for (long y = y0; y < y1; y++)
                             if (relief_row(&j, int(y), px.get() + size_t(y) * row_bytes)) return;
                     }) ||
        interrupted())
        return 1;
    j.furniture.interval = j.style.contour;
    if (draw_furniture("relief", px.get(), top.xsize, top.ysize, j.channels, top, j.spacing.east,
                       top.geo && top.geo->has_transform && !j.cell_given, j.table, j.furniture))
        return 1;
    struct rows {
        const unsigned char* px;
        size_t bytes;
        static int row(void* context, int y, unsigned char* out_row) {
            const rows& r = *static_cast<const rows*>(context);
            std::memcpy(out_row, r.px + size_t(y) * r.bytes, r.bytes);
            return 0;
        }
        // The 8-bit picture in 16 bits (v x 257).
        static int row_16(void* context, int y, unsigned char* out_row) {
            const rows& r = *static_cast<const rows*>(context);
            const unsigned char* p = r.px + size_t(y) * r.bytes;
            for (size_t k = 0; k < r.bytes; k++) out_row[2 * k] = out_row[2 * k + 1] = p[k];
            return 0;
        }
    } picture{px.get(), row_bytes};
    return write(rows::row, rows::row_16, &picture);
}

// The picture as a function of a plane, for the kernels: cast shadows, which
// look along the sun's rays across the field, are the command's alone.
struct relief_plan {
    relief_job job;
    latitude_rows rows;  // a geographic grid's, row 0 the plane's first
};

relief_plan* relief_plan_make(const command& c, int first, int xsize, int ysize, const cell_spacing* geo,
                              const latitude_rows* rows) {
    std::unique_ptr<relief_plan> p(new relief_plan());
    p->job.e = nullptr;
    p->job.xsize = xsize;
    p->job.ysize = ysize;
    if (relief_options(p->job, c, first)) return nullptr;
    if (!p->job.cell_given && geo) p->job.spacing = *geo;
    if (!p->job.cell_given && rows) p->rows = *rows;
    const relief_style& st = p->job.style;
    if (st.shadows) {
        out("relief: shadows need the whole field at once (a ray crosses any number of tiles).\n");
        return nullptr;
    }
    if (p->job.furniture.any()) {
        out("relief: scalebar, north, legend and labels need the whole picture at once.\n");
        return nullptr;
    }
    p->job.styled = st.flat || st.water || st.contour > 0;
    return p.release();
}

void relief_plan_free(relief_plan* p) { delete p; }

int relief_shade_plane(const relief_plan& p, const float* s, int w, int h, bool wrap, unsigned char* shade) {
    relief_job j = p.job;
    j.data = s;
    j.xsize = w;
    j.ysize = h;
    j.wrap = wrap;
    if (p.rows.on) {
        j.rows.resize(size_t(h));
        for (int y = 0; y < h; y++) j.rows[size_t(y)] = latitude_row_spacing(p.rows, y);
    }
    return parallel_for(0, h, 1, [&](long y0, long y1) {
        for (long y = y0; y < y1; y++)
            for (int x = 0; x < w; x++) shade[size_t(y) * size_t(w) + x] = (unsigned char)hillshade(j, x, int(y));
    });
}

bool relief_plan_contours(const relief_plan& p) { return p.job.style.contour > 0; }

void relief_contour_lines(const relief_plan& p, const float* s, int w, int h, float* keep) {
    relief_contour_plane(p.job.style, s, w, h, keep);
}

void relief_colour_plane(const relief_plan& p, const float* s, const unsigned char* shade, const float* contour,
                         size_t n, float min, float max, unsigned char* rgb) {
    colour_table table;
    if (!build_colour_table(*p.job.ramp, min, max, colour_table_size(*p.job.ramp), table)) throw std::bad_alloc();
    relief_style style = p.job.style;
    relief_style_levels(style, min, p.job.altitude);
    const bool styled = p.job.styled;
    parallel_for_all(0, long((n + 65535) / 65536), 1, [&](long c0, long c1) {
        size_t end = std::min(n, size_t(c1) * 65536);
        for (size_t i = size_t(c0) * 65536; i < end; i++) {
            if (!finite_value(s[i])) {
                std::memcpy(rgb + 3 * i, table.nodata, 3);  // as relief_row draws nodata
                continue;
            }
            if (styled)
                relief_style_mix(style, s[i], contour ? contour[i] : 1.0, false, table.at(s[i]), shade[i], rgb + 3 * i);
            else shade_colour(table.at(s[i]), shade[i], rgb + 3 * i);
            keep_off_nodata(rgb + 3 * i);
        }
    });
}
