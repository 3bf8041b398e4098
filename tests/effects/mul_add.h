#pragma once

// a * b + c as written, compiled in sources of their own so that the compiler sees neither the
// operands nor the use: whether it contracts the expression into a fused multiply-add is the
// build's floating-point setting alone.

// Built with the project's flags.
float MulAdd(float a, float b, float c);
double MulAdd(double a, double b, double c);

// Built with the project's flags plus the FMA instruction set; call only where the processor
// has it (__builtin_cpu_supports("fma")).
float MulAddWithFmaInstructions(float a, float b, float c);
double MulAddWithFmaInstructions(double a, double b, double c);
