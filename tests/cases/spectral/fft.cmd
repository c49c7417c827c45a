# The transform needs a complex matrix, and fft then ifft gives the spectrum back.
fft
ifft
zero 4 4
fft
set seed 5
cfillarray 8 8
list
fft
list
ifft
list
