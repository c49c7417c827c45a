// The Fourier transform, Fourier-domain filters and complex-matrix operations.
#pragma once

// In-place complex DFT on split planes; dims[0] varies fastest. 0 or -1.
int fftnf(int ndim, const int* dims, float* re, float* im, int isign, double scaling);
// The same on every core that leaves at an interrupt: 1, the planes half
// transformed (for work on a copy of its own).
int fftnf_stoppable(int ndim, const int* dims, float* re, float* im, int isign, double scaling);
// The real field f(x, y) = sum over k of G(k) exp(+2 pi i (kx x / xsize +
// ky y / ysize)) of a Hermitian spectrum G, in place on one xsize x ysize
// real plane (xsize even). Row ky of the plane holds xsize/2 complex values
// (real, imaginary): first G(0, ky) + i G(xsize/2, ky), then G(kx, ky) for
// kx = 1 .. xsize/2 - 1. 0; 1 when stoppable and interrupted (the plane half
// transformed); -1 when FFTW or the scratch fails (the plane untouched).
int hermitian_inverse(float* plane, int xsize, int ysize, bool stoppable);
// fft_top, h_fourfilt and h_realfilt take the top field as there: their
// rows check that it is.
int fft_top(int isign, double scaling);
int keep_real();
struct hf_entry;
// keep_real on any entry: a complex entry loses its imaginary plane in place.
void drop_imaginary(hf_entry& e);

int h_fourfilt(double f1, double f2, const char* word);  // ffhp fflp ffbp ffbr
int h_realfilt(double f1, double f2, const char* word);  // hpf lpf bpf brf

// The complex-matrix operations take the top field as there: their rows
// check that it is.
int cswap();
int cjoin();
int csplit();
int cdiff();
int cint();
int cmag();
int cconvert(int mode);  // 0 cpolar, 1 crect
