// Loading and saving height fields by file name.
#pragma once

int hf_load(const char* path);
int hf_save(const char* path);
// 1 for names the graphics-file listing shows (.tga .gif .pot .mat .oct .pgm .png).
int is_hf_filename(const char* name);
