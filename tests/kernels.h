// The kernels of this machine, for the tests that hold each one against the reference.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cpu/kernel.h"

// Every kernel this build and processor run, Scalar first. Each is what a caller may pass, so
// each is tested, also where a module runs a narrower one's code under it.
inline std::vector<Kernel> machineKernels() {
  std::vector<Kernel> kernels;
  for (const Kernel kernel : AllKernels) {
    if (kernelAvailable(kernel)) kernels.push_back(kernel);
  }
  return kernels;
}

// Test names for INSTANTIATE_TEST_SUITE_P(..., testing::ValuesIn(machineKernels()), kernelParamName).
inline std::string kernelParamName(const testing::TestParamInfo<Kernel>& info) {
  static const char* const Names[] = {"Scalar", "Sse2", "Sse41", "Avx2", "Simd128"};
  return Names[static_cast<int>(info.param)];
}
