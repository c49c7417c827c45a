// A picture draped over a field (see drape.h).
#include "pictures/drape.h"

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "core/msg.h"
#include "grid/bilinear.h"
#include "store/geo.h"

namespace {

// The six numbers of a world file: A D B E C F (pixel size in x, the
// rotations, pixel size in y, the first pixel's centre). False when there is
// none or it does not hold six numbers.
bool read_world_file(const std::string& path, double w[6]) {
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return false;
    int n = 0;
    while (n < 6 && std::fscanf(f, "%lf", &w[n]) == 1) n++;
    std::fclose(f);
    return n == 6 && std::isfinite(w[0]) && std::isfinite(w[3]) && w[0] != 0 && w[3] != 0;
}

// The world file beside a picture: NAME.pgw, or NAME.pngw.
bool world_file_of(const char* path, double w[6]) {
    std::string p = path;
    size_t dot = p.find_last_of('.');
    size_t slash = p.find_last_of('/');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
        if (read_world_file(p.substr(0, dot) + ".pgw", w)) return true;
    }
    return read_world_file(p + "w", w) || (dot != std::string::npos && read_world_file(p.substr(0, dot) + ".pngw", w));
}

}  // namespace

int read_drape(const char* who, const char* path, const hf_entry& e, drape& d) {
    FILE* f = std::fopen(path, "rb");
    if (!f) {
        out("%s: cannot read the picture %s: %s.\n", who, path, std::strerror(errno));
        return 1;
    }
    png_image im;
    std::memset(&im, 0, sizeof im);
    im.version = PNG_IMAGE_VERSION;
    bool ok = png_image_begin_read_from_stdio(&im, f);
    if (ok) {
        im.format = PNG_FORMAT_RGBA;
        const size_t bytes = size_t(im.width) * size_t(im.height) * 4;
        if (im.width == 0 || im.height == 0 || im.width > (1u << 16) || im.height > (1u << 16)) {
            ok = false;
        } else {
            try {
                d.rgba.assign(bytes, 0);
            } catch (const std::bad_alloc&) {
                png_image_free(&im);
                std::fclose(f);
                out("Memory allocation error\n");
                return 1;
            }
            ok = png_image_finish_read(&im, nullptr, d.rgba.data(), 0, nullptr);
        }
    }
    png_image_free(&im);
    std::fclose(f);
    if (!ok) {
        d.rgba.clear();
        out("%s: %s is not a PNG picture.\n", who, path);
        return 1;
    }
    d.width = int(im.width);
    d.height = int(im.height);
    // Over the field's extent: the picture's pixels and the elements are
    // both areas, the first and last of each at the extent's edges.
    d.ax = double(d.width) / e.xsize;
    d.bx = 0.5 * d.ax - 0.5;
    d.ay = double(d.height) / e.ysize;
    d.by = 0.5 * d.ay - 0.5;
    d.placed = false;
    double w[6];
    if (e.geo && e.geo->has_transform && world_file_of(path, w)) {
        // Element centre (x + 0.5, y + 0.5) in the field's geotransform (its
        // rotation terms left out), into the picture's pixel centres.
        const double* gt = e.geo->gt;
        d.ax = gt[1] / w[0];
        d.bx = (gt[0] + 0.5 * gt[1] - w[4]) / w[0];
        d.ay = gt[5] / w[3];
        d.by = (gt[3] + 0.5 * gt[5] - w[5]) / w[3];
        d.placed = true;
    }
    return 0;
}

bool drape_colour(const drape& d, double x, double y, double* rgb, double* alpha) {
    double px = d.ax * x + d.bx, py = d.ay * y + d.by;
    if (d.placed && (px < -0.5 || py < -0.5 || px > d.width - 0.5 || py > d.height - 0.5)) return false;
    px = std::min(std::max(px, 0.0), double(d.width - 1));
    py = std::min(std::max(py, 0.0), double(d.height - 1));
    int cx = std::min(int(px), std::max(d.width - 2, 0)), cy = std::min(int(py), std::max(d.height - 2, 0));
    double u = px - cx, v = py - cy;
    int nx = d.width > 1 ? 1 : 0, ny = d.height > 1 ? 1 : 0;
    const unsigned char* a = d.rgba.data() + 4 * (size_t(cy) * size_t(d.width) + size_t(cx));
    const unsigned char* b = a + 4 * size_t(ny) * size_t(d.width);
    double c[4];
    for (int k = 0; k < 4; k++) c[k] = bilinear_patch(a[k], a[4 * nx + k], b[k], b[4 * nx + k], u, v);
    for (int k = 0; k < 3; k++) rgb[k] = c[k];
    *alpha = c[3] / 255;
    return true;
}
