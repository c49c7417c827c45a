// Loading and saving height fields by file name.
//
// Readers take a path and an entry to fill: they print their own messages and
// return 0 with a complete real or complex entry, or 1 leaving the entry as it
// was. Writers take the entry and a path, never change the entry, print their
// own messages and return 0 or 1; a writer never destroys the file it replaces
// unless the new one was written completely (see save_file.h).
#pragma once

#include <cstdio>
#include <vector>

struct hf_entry;

// `words` are those after the file name: a band number N and an overview
// level Ok, which send the file to GDAL.
int hf_load(const char* path, const std::vector<const char*>& words = {});
// Writes the top field, which must be there (the command's row checks).
// `words` are those after the file name: the height scale of the mesh
// formats; for GeoTIFF and the formats written through GDAL an output type
// (Int16...), COG and creation options KEY=VALUE. Other formats ignore them.
int hf_save(const char* path, const std::vector<const char*>& words = {});
// The same with the one word `zscale` (none when null).
int hf_save(const char* path, const char* zscale);
// 1 for names the graphics-file listing shows (.tga .gif .pot .mat .oct .pgm
// .png .tif .tiff .r16 .asc .hgt).
int is_hf_filename(const char* name);

// Grey maps, sniffing by content: "P5", "P2", "GI" (GIF), anything else MAT.
int read_sniffed(const char* path, hf_entry& e);
int write_pgm_ascii(const hf_entry& e, const char* path);                    // .pgm, maximum 65535
int write_pgm_binary(const hf_entry& e, const char* path);                   // .pg8, maximum 255
int write_octave(const hf_entry& e, const char* path, const char* varname);  // .oct

// Level-4 MAT files.
int read_mat(const char* path, hf_entry& e);
int write_mat(const hf_entry& e, const char* path, const char* varname);

// POT (a double-width GIF: high bytes left, low bytes right) and 24-bit Targa.
int read_pot(const char* path, hf_entry& e);
int write_pot(const hf_entry& e, const char* path);
int read_tga(const char* path, hf_entry& e);
int write_tga(const hf_entry& e, const char* path);

// Text triangle mesh (write only).
int write_raw(const hf_entry& e, const char* path);

// Greyscale PNG, 8 or 16 bits by sigbits.
int read_png(const char* path, hf_entry& e);
int write_png(const hf_entry& e, const char* path);

// 256-entry palette GIF.
int read_gif(const char* path, hf_entry& e);
int write_gif(const hf_entry& e, const char* path);

// Single-band TIFF: read 8/16/32-bit integers and 32/64-bit floats; write
// 32-bit floats of any range, deflate with the floating-point predictor.
int read_tiff(const char* path, hf_entry& e);
int write_tiff(const hf_entry& e, const char* path);

// Esri ASCII grids (with the CRS of a .prj beside them) and SRTM tiles
// (read only, placed by their names).
int read_asc(const char* path, hf_entry& e);
int write_asc(const hf_entry& e, const char* path);
int read_hgt(const char* path, hf_entry& e);

// Square 16-bit little-endian raw heightmaps without header.
int read_r16(const char* path, hf_entry& e);
int write_r16(const hf_entry& e, const char* path);

// Grid meshes (write only), z = height x zscale: Wavefront OBJ with vertex
// normals, binary STL closed into a solid with skirt and base.
int write_obj(const hf_entry& e, const char* path, double zscale);
int write_stl(const hf_entry& e, const char* path, double zscale);
// Triangles of the mesh of an xsize x ysize field: the surface's, and with
// `closed` also the skirt's and the base's.
long long mesh_triangles(int xsize, int ysize, int closed);

// The same readers on an already open stream positioned at the start of the
// file (the fuzzers feed them memory streams). `path` names the file in
// messages. The stream is left open for the caller to close.
int read_sniffed_stream(FILE* f, const char* path, hf_entry& e);
int read_mat_stream(FILE* f, const char* path, hf_entry& e);
int read_pot_stream(FILE* f, const char* path, hf_entry& e);
int read_tga_stream(FILE* f, const char* path, hf_entry& e);
int read_png_stream(FILE* f, const char* path, hf_entry& e);
int read_gif_stream(FILE* f, const char* path, hf_entry& e);
int read_tiff_stream(FILE* f, const char* path, hf_entry& e);
int read_r16_stream(FILE* f, const char* path, hf_entry& e);
int read_asc_stream(FILE* f, const char* path, hf_entry& e);
int read_hgt_stream(FILE* f, const char* path, hf_entry& e);

// Opens `path` for reading and hands the stream to `read`, closing it after;
// when the file cannot be opened, `refuse(path)` prints the format's own
// message. What `read` returns, or 1.
int read_file(const char* path, hf_entry& e, int (*read)(FILE*, const char*, hf_entry&),
              void (*refuse)(const char* path));
