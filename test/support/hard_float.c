// Code with floating-point arithmetic, for the check that a MIPS binary holds
// no floating-point instruction: built with the FPU's instructions, it holds
// some.
double scaled(double value, double factor) { return value * factor + 0.5; }
