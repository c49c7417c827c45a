# Odd, prime and degenerate sizes: the spectrum survives fft then ifft.
set seed 1
cfillarray 1 1
list
fft
ifft
list
set seed 2
cfillarray 3 7
list
fft
list
ifft
list
set seed 3
cfillarray 199 199
list
fft
ifft
list
