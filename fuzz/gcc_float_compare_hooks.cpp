// GCC's comparison tracing also reports floating-point comparisons, which
// libFuzzer has no hooks for; they carry nothing the value profile uses.
extern "C" {
void __sanitizer_cov_trace_cmpf(float, float) {}
void __sanitizer_cov_trace_cmpd(double, double) {}
}
