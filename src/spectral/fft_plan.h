// Internals of the transform that tests reach.
#pragma once

// While on, no new FFTW plan can be made, as if FFTW had run out of memory
// (plans already cached still serve).
void fft_fail_plans(bool on);
