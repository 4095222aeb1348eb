// The automatic present path's test for a renderer that rasterises on the CPU, by the names
// SDL and the GL driver give.
#include <gtest/gtest.h>

#include <string>

#include "platform/window_sdl.h"

namespace {
TEST(PresentPath, SoftwareRasterisersAreKnownByName) {
  const struct {
    const char* renderer;
    const char* gl;
    bool software;
  } rows[] = {
      {"software", "", true},
      {"opengl", "llvmpipe (LLVM 15.0.6, 256 bits)", true},
      {"opengles2", "llvmpipe (LLVM 15.0.6, 128 bits)", true},
      {"opengl", "softpipe", true},
      {"opengl", "Software Rasterizer", true},
      {"opengl", "Google SwiftShader", true},
      {"opengl", "D3D12 (Microsoft Basic Render Driver)", true},
      {"opengl", "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
      {"opengl", "AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", false},
      {"opengl", "NVIDIA GeForce GTX 1060 6GB/PCIe/SSE2", false},
      {"opengles2", "Mali-G52", false},
      {"opengl", "", false},  // a GL that would not say
      {"vulkan", "", false},
      {"direct3d11", "", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.renderer) + " / " + row.gl);
    EXPECT_EQ(softwareRasteriser(row.renderer, row.gl), row.software);
  }
}
}  // namespace
