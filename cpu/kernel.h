// The vector kernels: which ones this build compiles, which ones this processor runs, and
// the pick at run time. Header-only and without dependencies, so every library may use it.
#pragma once
#include <cstddef>
#include <cstdint>

// x86-64 with GCC or Clang: SSE2 is part of every such processor, so its code needs no
// flag; SSE4.1 and AVX2 code carries target attributes and runs only where the processor
// has them. Elsewhere only the scalar references are built.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ISOTERRA_VECTOR_KERNELS 1
#endif
// The browser build compiled with -msimd128: every WebAssembly engine that runs it has the
// 128-bit vectors, so nothing is asked at run time.
#if defined(__wasm_simd128__)
#define ISOTERRA_WASM_KERNELS 1
#endif

// Each kernel allows the instruction sets up to its own; a module runs its widest code that
// the kernel allows (under Avx2 the PNG Paeth filter takes SSE4.1, the other filters SSE2).
// Scalar is the plain reference everywhere. Simd128, WebAssembly's 128-bit vectors, is the
// browser build's only vector kernel; it comes last so that the x86 lists, which end at Avx2
// at the most, never reach its slot, and a browser build's list is Scalar, three nulls and it.
enum class Kernel : std::uint8_t { Scalar, Sse2, Sse41, Avx2, Simd128 };

constexpr Kernel AllKernels[] = {Kernel::Scalar, Kernel::Sse2, Kernel::Sse41, Kernel::Avx2, Kernel::Simd128};
// The widest kernel a build may have: the program's pick starts from it.
#ifdef ISOTERRA_WASM_KERNELS
constexpr Kernel WidestKernel = Kernel::Simd128;
#else
constexpr Kernel WidestKernel = Kernel::Avx2;
#endif

// For test traces.
constexpr const char* kernelName(Kernel kernel) {
  switch (kernel) {
    case Kernel::Sse2: return "sse2";
    case Kernel::Sse41: return "sse4.1";
    case Kernel::Avx2: return "avx2";
    case Kernel::Simd128: return "simd128";
    default: return "scalar";
  }
}

// The kernel's code is in this build.
constexpr bool kernelCompiled(Kernel kernel) {
#if defined(ISOTERRA_VECTOR_KERNELS)
  return kernel != Kernel::Simd128;
#elif defined(ISOTERRA_WASM_KERNELS)
  return kernel == Kernel::Scalar || kernel == Kernel::Simd128;
#else
  return kernel == Kernel::Scalar;
#endif
}

// Compiled, and this processor has every instruction set the kernel allows.
inline bool kernelAvailable(Kernel kernel) {
  if (!kernelCompiled(kernel)) return false;
#ifdef ISOTERRA_VECTOR_KERNELS
  if (kernel >= Kernel::Sse41 && !__builtin_cpu_supports("sse4.1")) return false;
  if (kernel >= Kernel::Avx2 && !__builtin_cpu_supports("avx2")) return false;
#endif
  return true;
}

// The widest available kernel not wider than `wanted`.
inline Kernel runnableKernel(Kernel wanted) {
  for (Kernel kernel = wanted; kernel > Kernel::Scalar;
       kernel = static_cast<Kernel>(static_cast<std::uint8_t>(kernel) - 1)) {
    if (kernelAvailable(kernel)) return kernel;
  }
  return Kernel::Scalar;
}

// The one way a module picks its code for a kernel it is given. `entries` holds the module's
// code slot for slot with Kernel, from Scalar up to its widest (a build without vector kernels
// lists Scalar alone), null in a slot the module has no code of its own for. Out comes the
// entry of the widest kernel that is no wider than `wanted`, runs on this processor and is in
// the list: an entry a module lacks falls back to the next narrower one, down to Scalar.
template <class Entry, std::size_t N>
Entry kernelEntry(const Entry (&entries)[N], Kernel wanted) {
  static_assert(N >= 1 && N <= sizeof AllKernels / sizeof AllKernels[0], "one slot per kernel at most");
  // Clamped first, so that a list without SSE4.1 or AVX2 code asks the processor nothing.
  const Kernel widest = static_cast<Kernel>(N - 1);
  const Kernel runnable = runnableKernel(wanted < widest ? wanted : widest);
  for (std::size_t slot = N - 1; slot > 0; --slot) {
    if (entries[slot] != nullptr && static_cast<Kernel>(slot) <= runnable) return entries[slot];
  }
  return entries[0];
}

// The program's choice: the widest available kernel, or Scalar in a build configured with
// ISOTERRA_SCALAR_ONLY, the one switch that turns every vector path off.
inline Kernel bestKernel() {
#ifdef ISOTERRA_SCALAR_ONLY
  return Kernel::Scalar;
#else
  return runnableKernel(WidestKernel);
#endif
}
