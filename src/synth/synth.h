// Generators of new surfaces and shapes added to the top field. yslope,
// gauss, ring and crater take the top field as there: their rows check that
// it is.
#pragma once

int hf_random(int xsize, int ysize);               // random
int spectral_fill(int xsize, int ysize, float h);  // cfillarray, first stage of fracsyn
int fracsyn(int n, float d);
int yslope(double frac, double scale, double exponent);
int gauss(double xpos, double ypos, double width, double height);
int ring(double xpos, double ypos, double radius, double width, double height);
int crater(int count, double depth_scale, double size_scale, double d);
