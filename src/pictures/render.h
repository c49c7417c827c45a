// render: the top field as a lit, coloured 3D scene, ray marched on every
// core without any display: the surface in the colours of a ramp, a sun
// with cast shadows, sky light dimmed by ambient occlusion, water at a level
// deepening in colour, haze towards the distance.
//
// The scene's units: element (i, j) stands at x = i (east), y = j (south)
// and z = height x zscale (up), zscale = Z / C, C the height units a cell
// spans (the command takes it from the georeference, as relief; else
// 8 / xsize), Z the vertical exaggeration. Holes (no data) are cut out of
// the block, or floored at its base in the ramp's no-data colour.
//
// Every pixel depends on its own rays alone, so that a picture made row by
// row (a poster) or on any number of threads has the same bytes.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "pictures/height_ray.h"
#include "pictures/ramp.h"
#include "store/hf.h"

struct scene_options {
    int width = 300, height = 300;  // the picture
    const colour_ramp* ramp = nullptr;
    double zfactor = 1, cell = 0;                    // cell 0: 8 / xsize (the command sets the georeference's)
    double sun_azimuth = 240, sun_altitude = 35;     // from the front left
    double view_azimuth = 180, view_elevation = 35;  // the camera looks from the south
    double distance = 0;                             // in field widths from the centre; 0: the whole field in view
    bool water = false;
    double water_level = 0;
    double haze = 0.4;                      // 0: none
    int samples = 1;                        // n x n rays a pixel
    const struct drape* texture = nullptr;  // a picture as the surface colour
    bool transparent = false;               // RGBA, the sky transparent
    bool deep = false;                      // 16 bits a sample
    bool block = true;                      // the soil block under the field
    bool plane = false;                     // a ground plane at the block's base
    double fov = 40;                        // the field of view, top to bottom, in degrees
    bool ortho = false;                     // parallel rays
    double look_x = 0.5, look_y = 0.5;      // what the camera looks at, in fractions of the field
    double sun_size = 0;                    // the sun's angular diameter, degrees; 0: a sharp sun
    double sun_intensity = 1;               // the sun's light, times its share
    double water_clarity = 1;               // how deep the eye sees into water, times the default
    double sun_colour[3] = {1, 1, 1};       // the sun's light, red, green and blue, 0 .. 1
    double shallow_water[3] = {105, 160, 205}, deep_water[3] = {15, 40, 95};
    double soil[3] = {128, 104, 82};  // the block's sides
};

struct scene {
    const hf_entry* e = nullptr;
    scene_options o;
    double zscale = 1;
    height_pyramid pyramid;
    std::vector<float> ao;  // sky visibility per element, 0 .. 1
    colour_table colours;
    double eye[3], fwd[3], right[3], up[3];
    double tan_half = 0, aspect = 1;
    double sun[3];               // towards the sun, unit
    double distance = 0;         // the camera's, in field widths
    double ortho_half = 0;       // an orthographic picture's half height, in elements
    double base = 0;             // the bottom of the block's sides, in heights
    double near = 0, width = 1;  // for the haze: the nearest corner's distance, the field's width
};

// Prepares the scene of field e (at least 2 x 2). 0, or 1 after "Memory
// allocation error\n" (or quietly after an interrupt).
int scene_setup(const hf_entry& e, const scene_options& o, scene& s);

// Places the camera of s.o (its azimuth, elevation and distance) and what
// depends on it; 0.
int scene_aim(scene& s);

// The ray through the centre of pixel (px, py): its direction, not unit.
void scene_ray(const scene& s, int px, int py, double dir[3]);

// Bytes a pixel: 3 (RGB) or 4 (RGBA, transparent), twice that for 16 bits.
int scene_pixel_bytes(const scene_options& o);

// Renders row y of the picture into row (width pixels of scene_pixel_bytes;
// 16-bit samples most significant byte first). Every pixel depends on its
// rays alone: a picture made row by row has the same bytes as one made
// whole. 0, or 1 after an interrupt.
int scene_render_row(const scene& s, int y, unsigned char* row);

// Renders the picture into rgb (height rows of width pixels) on every core.
// 0, or 1 after an interrupt.
int scene_render(const scene& s, unsigned char* rgb);

// Pictures of more pixels than this are rendered row by row as they are
// written (posters); 0 restores the default, 8192 x 8192. For tests.
void scene_set_piece_limit(size_t pixels);
