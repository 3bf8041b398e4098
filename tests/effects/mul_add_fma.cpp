/*
 * Multiplies, then adds, where one FMA instruction could do both steps.
 */
#include "tests/effects/mul_add.h"

float MulAddWithFmaInstructions(float a, float b, float c) {
  return a * b + c;
}
double MulAddWithFmaInstructions(double a, double b, double c) {
  return a * b + c;
}
