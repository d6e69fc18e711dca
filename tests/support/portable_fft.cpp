// The portable kernel family under other names, as the reference the other
// families are compared with in one program.
#define FftTransform PortableFftTransform
#define FftStrongestFloatIndex PortableFftStrongestFloatIndex
#include "fft/fft_portable.cpp"
