/*
 * Multiplies, then adds, within one expression that a compiler could contract.
 */
#include "tests/effects/mul_add.h"

float MulAdd(float a, float b, float c) {
  return a * b + c;
}
double MulAdd(double a, double b, double c) {
  return a * b + c;
}
