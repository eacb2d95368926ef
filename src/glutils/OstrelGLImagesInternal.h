// Upload routines shared by the 2D, cube-map and 3D texture code of the GL images module.
// Engine-internal; a context must be current.
#pragma once

#include <cstdint>

#include "glutils/OstrelGLImages.h"

namespace ostrel::internal_glimages {

// Sets GL_UNPACK_ALIGNMENT (or GL_PACK_ALIGNMENT) to 1 for rows that are not a multiple of
// 4 bytes while it lives, and back to 4 afterwards.
class TAlignmentScope {
public:
  TAlignmentScope(const TOstrelImage& image, bool pack);
  ~TAlignmentScope();
  TAlignmentScope(const TAlignmentScope&) = delete;
  TAlignmentScope& operator=(const TAlignmentScope&) = delete;

private:
  bool FChanged;
  bool FPack;
};

// One uncompressed level with glTexImage2D; adds its bytes to `size`.
void TexImage2D(uint32_t target, int32_t level, const TOstrelImage& image, int64_t& size);
// Reads level 0 of the bound 2D texture into `image` (its class and size set as the texture
// is); returns the OpenGL error the read raised, 0 for none (errors pending before are
// dropped first).
uint32_t GetTexImage2D(TOstrelImage& image);
// One compressed level with glCompressedTexImage2D; adds its bytes. Raises
// ECannotLoadCompressedTexture for an unsupported compression or a non-power-of-two size
// the compression refuses.
void CompressedTexImage2D(uint32_t target, int32_t level, const TGPUCompressedImage& image, int64_t& size);
// Builds and uploads every mipmap level on the CPU. Raises ETextureLoadError for depth <> 1.
void BuildMipmapsOnCPU(uint32_t target, const TOstrelImage& image, int64_t& size);
// Frees the bound-framebuffer stack / the global profiler (program end).
void FreeFramebufferStack();
void FreeTextureMemoryProfiler();
// "Cannot load textures compressed using NAME, your OpenGL/OpenGLES ..." check.
void CheckCompressionSupported(TTextureCompression compression);

}  // namespace ostrel::internal_glimages
