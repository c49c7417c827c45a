fflp 0.5
fflp
const 1 4 4;fflp 0.5 2
const 3 4 4;lpf;list;save lp.oct
pop;const 3 4 4;hpf;save hp.oct
pop;load check.pgm;lpf 0.5 2;save lpcheck.oct
pop;load check.pgm;bpf;save bp.oct
pop;load check.pgm;brf;save br.oct
pop;load check.pgm;cswap;cswap;fft;fflp 0.5 2;save spec_lp.mat
pop;load check.pgm;cswap;cswap;fft;ffhp 0.5 2;save spec_hp.mat
pop;load check.pgm;cswap;cswap;fft;ffbp 0.25 4;save spec_bp.mat
pop;load check.pgm;cswap;cswap;FFBR 0.25 4;save spec_br.mat
pop;load check.pgm;cswap;hpf;list
